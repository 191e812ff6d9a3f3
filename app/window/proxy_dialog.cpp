/*
 * Builds the proxy dialog from the current setting and lets the user pick no proxy, the
 * environment's proxy, or a manual URL with an optional user and password. The three radio buttons
 * share one parent, so only one is checked at a time. FollowMode enables the manual fields only
 * while 手动 is checked, and it runs on every toggle and once at the end of construction. accept
 * turns the choice into setting_ and closes the dialog, except when a manual URL fails to parse:
 * then it shows the reason in refusal_ and keeps the dialog open.
 */
#include "app/window/proxy_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "app/window/window_text.h"

ProxyDialog::ProxyDialog(const ProxySetting& current, bool passwordRemembered, QWidget* parent)
    : QDialog(parent),
      setting_(current),
      none_(new QRadioButton(QStringLiteral("不用代理(&N)"), this)),
      environment_(new QRadioButton(QStringLiteral("系统代理(&S)（环境变量 http_proxy、https_proxy、all_proxy、no_proxy）"), this)),
      manual_(new QRadioButton(QStringLiteral("手动(&M)"), this)),
      url_(new QLineEdit(this)),
      user_(new QLineEdit(this)),
      password_(new QLineEdit(this)),
      remember_(new QCheckBox(QStringLiteral("记住密码(&R)"), this)),
      refusal_(new QLabel(this)) {
  setWindowTitle(QStringLiteral("代理"));
  url_->setPlaceholderText(QStringLiteral("http://主机:端口、https://主机:端口 或 socks5h://主机:端口"));
  url_->setAccessibleName(QStringLiteral("代理地址"));
  user_->setAccessibleName(QStringLiteral("用户名"));
  password_->setAccessibleName(QStringLiteral("密码"));
  password_->setEchoMode(QLineEdit::Password);
  refusal_->setWordWrap(true);
  refusal_->hide();
  remember_->setToolTip(QStringLiteral("不勾选时，密码只在这次运行中使用，不写入设置文件"));

  auto* manualForm = new QFormLayout;
  manualForm->setContentsMargins(24, 0, 0, 0);
  manualForm->addRow(QStringLiteral("地址(&A)："), url_);
  manualForm->addRow(QStringLiteral("用户名(&U)："), user_);
  manualForm->addRow(QStringLiteral("密码(&P)："), password_);
  manualForm->addRow(QString(), remember_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("确定"));
  buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("页面和 PDF 文件都经过这里选择的代理："), this));
  layout->addWidget(none_);
  layout->addWidget(environment_);
  layout->addWidget(manual_);
  layout->addLayout(manualForm);
  layout->addWidget(refusal_);
  layout->addWidget(buttons);
  QObject::connect(buttons, &QDialogButtonBox::accepted, this, &ProxyDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  switch (current.mode) {
    case ProxyMode::kNone:
      none_->setChecked(true);
      break;
    case ProxyMode::kEnvironment:
      environment_->setChecked(true);
      break;
    case ProxyMode::kManual:
      manual_->setChecked(true);
      break;
  }
  // The manual fields are filled whatever the mode, so switching to 手动 shows the saved URL, user
  // and password again.
  url_->setText(FromUtf8(current.url));
  user_->setText(FromUtf8(current.user));
  password_->setText(FromUtf8(current.password));
  remember_->setChecked(passwordRemembered);
  for (QRadioButton* button : {none_, environment_, manual_}) {
    QObject::connect(button, &QRadioButton::toggled, this, [this] { FollowMode(); });
  }
  FollowMode();
}

// A remembered password means nothing without a manual proxy, so the box counts only while 手动 is
// checked.
bool ProxyDialog::rememberPassword() const { return manual_->isChecked() && remember_->isChecked(); }

// refusal_ is shown only by a failed accept and hidden by a successful one, so its visibility
// tells whether the last 确定 was refused.
QString ProxyDialog::refusal() const { return refusal_->isHidden() ? QString() : refusal_->text(); }

void ProxyDialog::FollowMode() {
  for (QWidget* field : std::initializer_list<QWidget*>{url_, user_, password_, remember_}) {
    field->setEnabled(manual_->isChecked());
  }
}

void ProxyDialog::accept() {
  if (none_->isChecked()) {
    setting_ = {.mode = ProxyMode::kNone};
  } else if (environment_->isChecked()) {
    setting_ = {.mode = ProxyMode::kEnvironment};
  } else {
    ProxySetting parsed;
    std::string why;
    // The URL is trimmed first, so spaces pasted around it do not make the parse fail; on failure
    // setting_ keeps its previous value.
    if (!ParseProxyUrl(url_->text().trimmed().toStdString(), &parsed, &why)) {
      refusal_->setText(QStringLiteral("代理地址无效：%1").arg(FromUtf8(why)));
      refusal_->show();
      url_->setFocus();
      return;
    }
    // A user or password in the URL counts unless the fields give their own.
    if (!user_->text().isEmpty()) parsed.user = user_->text().toStdString();
    if (!password_->text().isEmpty()) parsed.password = password_->text().toStdString();
    setting_ = std::move(parsed);
  }
  // Hiding the refusal here keeps refusal() empty after an accepted 确定.
  refusal_->hide();
  QDialog::accept();
}
