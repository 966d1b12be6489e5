// One tile of the backgrounds panel: the background's thumbnail, a green frame while selected,
// and a remove button that fades in while the pointer is over the tile.
#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <memory>

#include "UI/Backgrounds/TQBackgroundModel.h"

class QAbstractButton;
class VLView;
namespace tessivo::anim {
class Layer;
class LayerDriver;
}  // namespace tessivo::anim

class TQBGCollectionViewItem;

// The panel: told which tile's remove button was pressed.
class TQBGCollectionViewItemDelegate {
 public:
  virtual ~TQBGCollectionViewItemDelegate() = default;
  virtual void backgroundItemDidRemove(TQBGCollectionViewItem* item) = 0;
};

class TQBGCollectionViewItem : public QWidget {
  Q_OBJECT

 public:
  static constexpr QSize kSize{158, 100};
  static constexpr double kFadeSeconds = 0.5;

  explicit TQBGCollectionViewItem(QWidget* parent = nullptr);
  ~TQBGCollectionViewItem() override;

  // The frame view (border), the remove button and the thumbnail's view.
  VLView* contentView() const { return contentView_; }
  QAbstractButton* removeButton() const { return removeButton_; }
  QWidget* bgImageView() const { return bgImageView_; }

  // Held weakly: the panel.
  std::weak_ptr<TQBGCollectionViewItemDelegate> delegate;
  TQBackgroundRecord model;

  // Shows `model`: its thumbnail, and the remove button (none for free_000, free_001 and the add
  // tile) at opacity 0 until the pointer enters. Nothing without a model.
  void configure();

  bool isSelected() const { return selected_; }
  // Selected: a 3-point border in the theme's mainGreen; otherwise none.
  void setSelected(bool selected);

  // The remove button's opacity as it shows now.
  double removeButtonOpacity() const;
  // The remove button's action: hands this tile to the delegate.
  void removeAction();

 signals:
  // A press on the tile outside its remove button.
  void clicked();

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void fadeRemoveButton(double to);

  QPointer<VLView> contentView_;
  QPointer<QAbstractButton> removeButton_;
  QPointer<QWidget> bgImageView_;
  std::unique_ptr<tessivo::anim::Layer> removeLayer_;
  std::unique_ptr<tessivo::anim::LayerDriver> driver_;
  bool selected_ = false;
};
