// Styled text without HTML: a small reader of the few markup elements the designs use
// ("<header>...</header>") and a label that shows the result. Everything else, angle brackets
// included, is shown as the characters it is.
#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtGui/QTextCharFormat>
#include <QtWidgets/QWidget>

#include <map>
#include <memory>
#include <optional>
#include <vector>

class QTextDocument;

namespace tessivo {

// A passage of the shown text inside one element.
struct MarkupSpan {
  qsizetype start = 0;
  qsizetype length = 0;
  QString tag;
  bool operator==(const MarkupSpan&) const = default;
};

struct MarkupText {
  QString text;  // the source without the tags that were read
  std::vector<MarkupSpan> spans;
};

// Reads the elements named in `tags` (exact names). An element is an opening tag with its next
// closing tag of the same name; a tag without its partner, a tag inside another element, and any
// other name stay in the text as characters. Linear in the source's length.
MarkupText parseMarkup(const QString& source, const QStringList& tags);

// How a scope of the text looks: its format is merged over what lies below; line spacing applies
// to the paragraphs the scope touches.
struct TextStyle {
  QTextCharFormat format;
  std::optional<qreal> lineSpacing;
  // Alignment of the paragraphs the scope touches.
  std::optional<Qt::Alignment> alignment;
};

// Text with styled ranges, later ranges over earlier ones.
struct AttributedString {
  struct Range {
    qsizetype start = 0;
    qsizetype length = 0;
    TextStyle style;
  };
  QString text;
  TextStyle base;
  std::vector<Range> ranges;

  // The source read with the elements of `elements`, each element's passage styled by its entry.
  static AttributedString fromMarkup(const QString& source, const TextStyle& base,
                                     const std::map<QString, TextStyle>& elements);
  // The text as a document (plain characters inserted, never parsed as HTML).
  std::unique_ptr<QTextDocument> toDocument() const;
};

}  // namespace tessivo

// A label showing an AttributedString, wrapped to its width and clipped to its height.
class VLAttributedLabel : public QWidget {
  Q_OBJECT

 public:
  explicit VLAttributedLabel(QWidget* parent = nullptr);
  ~VLAttributedLabel() override;

  void setAttributedStringValue(const tessivo::AttributedString& value);
  const tessivo::AttributedString& attributedStringValue() const { return value_; }
  QString stringValue() const { return value_.text; }
  // The document shown (laid out to the label's width).
  QTextDocument* document() const { return document_.get(); }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  tessivo::AttributedString value_;
  std::unique_ptr<QTextDocument> document_;
};
