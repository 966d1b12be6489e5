// Base of the application's content controllers: owns its view, which always comes from the
// layout named after the controller's own class, whatever layout name it was given.
#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>

class QWidget;

class VLViewController : public QObject {
  Q_OBJECT

 public:
  // `nibName` is not used: the layout is the one named after the controller's class (each
  // subclass declares Q_OBJECT, so that its own name is found).
  explicit VLViewController(const QString& nibName = {}, QObject* parent = nullptr);
  ~VLViewController() override;

  // The view, made from the layout at the first call, then viewDidLoad(); null when no layout
  // has the class's name. The controller deletes it unless something else already did.
  QWidget* view();
  bool isViewLoaded() const { return viewLoaded_; }
  // The identifier of the controller's class: its layout's name.
  QString nibName() const;

 protected:
  // Called once, after the view is made.
  virtual void viewDidLoad() {}
  // Called each time the view is shown.
  virtual void viewDidAppear() {}
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<QWidget> view_;
  bool viewLoaded_ = false;
};
