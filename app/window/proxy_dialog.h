// The 代理… dialog: how pages and files reach the net. 不用代理, 系统代理
// (the environment's http_proxy, https_proxy, all_proxy and no_proxy), or
// 手动: an http://, https:// or socks5h:// proxy with host:port and an
// optional user and password, the password saved only with "记住密码".
//
//   auto* dialog = new ProxyDialog(current, window);
//   QObject::connect(dialog, &QDialog::accepted, [=] { Use(dialog->setting(), dialog->rememberPassword()); });
//   dialog->open();
#pragma once

#include <QDialog>

#include "http/proxy.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QRadioButton;

class ProxyDialog final : public QDialog {
 public:
  ProxyDialog(const ProxySetting& current, bool passwordRemembered, QWidget* parent);

  // The setting chosen; valid once the dialog was accepted.
  const ProxySetting& setting() const { return setting_; }
  bool rememberPassword() const;

  QRadioButton* noneButton() const { return none_; }
  QRadioButton* environmentButton() const { return environment_; }
  QRadioButton* manualButton() const { return manual_; }
  QLineEdit* urlEdit() const { return url_; }
  QLineEdit* userEdit() const { return user_; }
  QLineEdit* passwordEdit() const { return password_; }
  QCheckBox* rememberBox() const { return remember_; }
  // Why the last 确定 was refused; "" when it was not.
  QString refusal() const;

  // Takes the choice: a manual proxy must parse (ParseProxyUrl), else the
  // dialog stays open and says why.
  void accept() override;

 private:
  void FollowMode();

  ProxySetting setting_;
  QRadioButton* none_;
  QRadioButton* environment_;
  QRadioButton* manual_;
  QLineEdit* url_;
  QLineEdit* user_;
  QLineEdit* password_;
  QCheckBox* remember_;
  QLabel* refusal_;
};
