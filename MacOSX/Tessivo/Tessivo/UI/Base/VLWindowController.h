// A controller that owns one top-level window: given at creation, or made at the first window()
// from the layout registered under the controller's window layout name (its class name unless
// told otherwise), with the controller as the layout's owner.
#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>

class QWidget;

class VLWindowController : public QObject {
  Q_OBJECT

 public:
  // Takes `window` (may be null: the layout makes one later).
  explicit VLWindowController(QWidget* window = nullptr, QObject* parent = nullptr);
  // Loads from the layout named `windowNibName` (empty: the class's own name).
  explicit VLWindowController(const QString& windowNibName, QObject* parent = nullptr);
  ~VLWindowController() override;

  // The window, loaded at the first call when none was given; null when no layout made one.
  QWidget* window();
  bool isWindowLoaded() const { return windowLoaded_; }
  QString windowNibName() const;
  // Hides the window (it stays owned and can be shown again).
  void close();

 protected:
  // After the layout made the window and connected the controller's outlets.
  virtual void awakeFromNib() {}
  // After awakeFromNib().
  virtual void windowDidLoad() {}

 private:
  QString windowNibName_;
  QPointer<QWidget> window_;
  bool windowLoaded_ = false;
};
