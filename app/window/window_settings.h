// The window's 设置 menu: the mirror and the proxy its jobs use, each asked
// in a dialog that is opened, not exec()'d, and saved in the settings file.
//
//   WindowSettings settings(statusBar, window);
//   settings.OnSetMirror([&] { StartTheJob(); });   // runs once a valid host is set
//   settings.MirrorHost();                          // "m1.example,m2.example:8080"
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <QObject>

#include "http/proxy.h"
#include "runtime/text.h"

class QAction;
class QStatusBar;
class QString;
class QWidget;

// The choice, in 设置 and in the hold question.
inline constexpr const char* kHoldWaitsChoice = "遇到连续失败时自动等待后继续";

class WindowSettings final : public QObject {
 public:
  // The proxy saved in the settings file, or none.
  WindowSettings(QStatusBar* statusBar, QWidget* window);

  // The --mirror option of the command line; it beats the environment
  // variable and the saved setting.
  void SetMirrorOption(std::optional<std::string> host) { mirrorOption_ = std::move(host); }
  // The mirror setting in force now (hosts comma-separated); "" when none
  // is set.
  Text MirrorHost() const;
  // Asks for the mirror hosts, showing the current ones; a valid answer is
  // saved and used from then on (it beats the option and the variable), and
  // set runs. An answer that is no host is refused with a warning and asked
  // again; a cancel ends it.
  void OnSetMirror(std::function<void()> set = {});
  // 代理…: the proxy dialog (app/window/proxy_dialog.h); the choice is saved
  // and used by the next job.
  void OnSetProxy();
  // The proxy the next job goes through: the saved one, or the one chosen
  // in 代理… (its password kept here even when not saved).
  const ProxySetting& proxy() const { return proxy_; }
  // Whether a job waits and tries again by itself after a hold (saved; the
  // next job and the one under way follow it). A failed save is told on the
  // status bar; the choice holds for this session.
  bool holdWaits() const { return holdWaits_; }
  void SetHoldWaits(bool waits);
  // The 设置 menu's check item for it, always showing the choice; the user
  // ticking it calls SetHoldWaits.
  QAction* holdWaitsAction() const { return holdWaitsAction_; }

 private:
  // The mirror question showing shown.
  void AskMirror(const QString& shown, std::function<void()> set);

  QStatusBar* statusBar_;
  QWidget* window_;
  std::optional<std::string> mirrorOption_;
  ProxySetting proxy_;
  bool holdWaits_;
  QAction* holdWaitsAction_;
};
