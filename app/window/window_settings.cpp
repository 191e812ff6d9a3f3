/*
 * Keeps the window's mirror, proxy and hold-waits choices, asking for the first two in dialogs
 * that report back through signals and saving each choice in the settings file. Every handler
 * changes the in-memory value first and then saves it. A failed save is reported on the status bar
 * or in a warning, and the new value still holds for this run.
 */
#include "app/window/window_settings.h"

#include <QAction>
#include <QInputDialog>
#include <QLineEdit>
#include <QStatusBar>

#include <cstdlib>
#include <utility>

#include "app/batch/settings.h"
#include "app/window/proxy_dialog.h"
#include "app/window/window_dialogs.h"
#include "app/window/window_text.h"
#include "domain/mirror.h"

WindowSettings::WindowSettings(QStatusBar* statusBar, QWidget* window)
    : statusBar_(statusBar),
      window_(window),
      proxy_(LoadSavedProxy().value_or(ProxySetting{})),
      holdWaits_(LoadHoldWaits()),
      holdWaitsAction_(new QAction(QString::fromUtf8(kHoldWaitsChoice), window)) {
  holdWaitsAction_->setCheckable(true);
  holdWaitsAction_->setChecked(holdWaits_);
  // triggered carries the new checked state straight into SetHoldWaits.
  QObject::connect(holdWaitsAction_, &QAction::triggered, this, [this](bool on) { SetHoldWaits(on); });
}

void WindowSettings::SetHoldWaits(bool waits) {
  holdWaits_ = waits;
  // Re-checking keeps the menu item in step when the choice is made elsewhere; setChecked does not
  // emit triggered, so this does not loop back.
  holdWaitsAction_->setChecked(waits);
  std::string error;
  if (!SaveHoldWaits(waits, &error)) statusBar_->showMessage(FromUtf8(ConcatTexts(error, "。这次运行仍按这个选择。")));
}

Text WindowSettings::MirrorHost() const {
  return ChooseMirrorHost(mirrorOption_, std::getenv(kMirrorEnvironmentVariable), LoadSavedMirror());
}

// Stored hosts "a,b" are shown as "a, b" for reading, and the edited text is parsed again by
// ParseMirrorHosts.
void WindowSettings::OnSetMirror(std::function<void()> set) {
  // One line, so Enter answers the dialog as it does every other one.
  AskMirror(FromUtf8(MirrorHost()).replace(QLatin1Char(','), QStringLiteral(", ")), std::move(set));
}

void WindowSettings::AskMirror(const QString& shown, std::function<void()> set) {
  auto* dialog = new QInputDialog(window_);
  // Parented to window_ and deleted on close, so each call builds a fresh dialog.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowTitle(QStringLiteral("镜像地址"));
  dialog->setLabelText(QStringLiteral("镜像网站的主机名或 IP 地址（带冒号的 IP 地址写在方括号里，如 [::1]），可带端口，前面可加 https:// 或 http://（不加即 http），"
                                      "多个镜像用逗号隔开，按顺序使用："));
  dialog->setTextValue(shown);
  dialog->setOkButtonText(QStringLiteral("确定"));
  dialog->setCancelButtonText(QStringLiteral("取消"));
  QObject::connect(dialog, &QInputDialog::textValueSelected, this, [this, set = std::move(set)](const QString& answer) {
    TextList hosts;
    std::string why;
    if (!ParseMirrorHosts(answer.toStdString(), &hosts, &why)) {
      // Asked again, with the answer to mend, once the warning is read.
      ShowWarning(window_, QStringLiteral("镜像地址"), FromUtf8(why), [this, answer, set] { AskMirror(answer, set); });
      return;
    }
    const Text setting = JoinTexts(hosts, ",");
    // Set before saving, so a failed save still leaves the new hosts in force via MirrorHost().
    mirrorOption_ = setting;  // the user's choice now beats the option and the variable
    std::string error;
    if (!SaveMirror(setting, &error)) {
      ShowWarning(window_, QStringLiteral("镜像地址"), FromUtf8(ConcatTexts(error, "。这次仍使用 ", setting, "。")));
    }
    // set runs only for a parsed answer, whether or not the save succeeded.
    if (set) set();
  });
  dialog->open();
  // Enter in the field answers it, whichever button is the default (the
  // dialog makes its widgets when shown).
  for (QLineEdit* field : dialog->findChildren<QLineEdit*>()) {
    if (field->isVisible()) QObject::connect(field, &QLineEdit::returnPressed, dialog, &QDialog::accept);
  }
}

void WindowSettings::OnSetProxy() {
  const std::optional<ProxySetting> saved = LoadSavedProxy();
  // The second argument tells the dialog that a password is already saved.
  auto* dialog = new ProxyDialog(proxy_, saved && !saved->password.empty(), window_);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  QObject::connect(dialog, &QDialog::accepted, this, [this, dialog] {
    proxy_ = dialog->setting();
    std::string error;
    if (!SaveProxy(proxy_, dialog->rememberPassword(), &error)) {
      statusBar_->showMessage(FromUtf8(ConcatTexts(error, "。这次运行仍使用这个代理。")));
      // A failed save skips the mode message, but proxy_ already holds the new choice.
      return;
    }
    switch (proxy_.mode) {
      case ProxyMode::kNone:
        statusBar_->showMessage(QStringLiteral("不用代理"));
        break;
      case ProxyMode::kEnvironment:
        statusBar_->showMessage(QStringLiteral("使用系统代理（环境变量）"));
        break;
      case ProxyMode::kManual:
        statusBar_->showMessage(QStringLiteral("使用代理 %1").arg(FromUtf8(proxy_.url)));
        break;
    }
  });
  dialog->open();
}
