// The overlay that explains why the preview looks mirrored: a dimmed layer over the window that
// stops clicks, a card with the illustration, the explanation and a close button; it fades in and
// out, and every showing is one usage event.
#pragma once

#include <QtCore/QPointer>

#include <functional>

#include "Services/HttpClient.h"
#include "UI/Base/VLViewController.h"

class QGraphicsOpacityEffect;
class QLabel;
class QPropertyAnimation;
class VLAttributedLabel;
class VLImageButton;
class VLView;
namespace tessivo {
struct AttributedString;
}

class TQWhyMirrorViewController : public VLViewController {
  Q_OBJECT

 public:
  static constexpr int kFadeMilliseconds = 500;

  explicit TQWhyMirrorViewController(QObject* parent = nullptr);
  ~TQWhyMirrorViewController() override;

  // One usage event; default the shared metrics client.
  std::function<void(const QString& eventName, const tessivo::HttpParams& params)> metric;

  // Outlets, set by the layout.
  VLView* contentView = nullptr;
  QLabel* imageView = nullptr;
  VLAttributedLabel* textContent = nullptr;
  VLImageButton* closeButton = nullptr;

  // Shows (unhides, records the event) or hides the overlay with a fade of half a second; a hide
  // hides the view once its fade has ended.
  void setVisible(bool visible);
  void closeAction(QObject* sender);

  // The overlay's opacity, 0 to 1.
  qreal alpha() const;
  void setAlpha(qreal alpha);
  // Keeps the view over its parent's whole area as the parent changes size.
  void followParentSize();

  // The explanation in the body style with its centred header rule.
  static tessivo::AttributedString styledText(const QString& source);

 protected:
  void viewDidLoad() override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<QGraphicsOpacityEffect> opacity_;
  QPointer<QPropertyAnimation> fade_;
};
