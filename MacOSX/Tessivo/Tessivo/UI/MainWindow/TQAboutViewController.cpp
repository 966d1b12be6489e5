// The about page: its layout, its text and the two links.
#include "UI/MainWindow/TQAboutViewController.h"

#include <QtCore/QDate>
#include <QtCore/QRegularExpression>
#include <QtGui/QDesktopServices>
#include <QtGui/QTextDocument>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTextBrowser>
#include <QtWidgets/QVBoxLayout>

#include "Application/AppDelegate.h"
#include "Helpers/Definitions.h"
#include "Services/Deployment.h"
#include "Services/Localization.h"
#include "Services/TQAppcast.h"
#include "StyleKit/StyleKitBrevast.h"
#include "UI/Base/NibRegistry.h"
#include "UI/Base/VLView.h"
#include "UI/Dialogs/VLAlertStyling.h"
#include "UI/Styles/VLAttributedText.h"
#include "UI/Styles/VLStyleManager.h"

namespace {

constexpr QSize kAboutLogoutButtonSize(242, 48);

// The fallback is used when the current styles hold no colour for the asked style, so callers get
// a usable colour either way.
QColor aboutColor(VLColorStyleEnum style, QColor fallback) {
  return VLStyleManager::shared().color(style).value_or(fallback);
}

// Registered below as this page's layout function. The view is built whatever the owner is; the
// outlets and signal connections are made when the owner is a TQAboutViewController, so another
// owner gets the bare view.
QWidget* makeAboutLayout(QObject* owner) {
  auto* root = new VLView;
  root->setObjectName(QStringLiteral("aboutView"));
  auto* column = new QVBoxLayout(root);
  column->setContentsMargins(40, 40, 40, 40);
  column->setSpacing(24);
  auto* text = new QTextBrowser(root);
  text->setObjectName(QStringLiteral("textView"));
  text->setFrameShape(QFrame::NoFrame);
  text->viewport()->setAutoFillBackground(false);
  text->setAutoFillBackground(false);
  // Links are reported, never followed; no selection by mouse or keys.
  text->setOpenLinks(false);
  text->setOpenExternalLinks(false);
  text->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
  QPushButton* logout = tessivo::makeImageButton(root, kAboutLogoutButtonSize);
  logout->setObjectName(QStringLiteral("logoutButton"));
  // The text takes the spare height; the button has stretch 0 and stays at its fixed size on the
  // left.
  column->addWidget(text, 1);
  column->addWidget(logout, 0, Qt::AlignLeft);
  if (auto* controller = qobject_cast<TQAboutViewController*>(owner)) {
    controller->textView = text;
    controller->logoutButton = logout;
    QObject::connect(logout, &QPushButton::clicked, controller, &TQAboutViewController::logoutAction);
    QObject::connect(text, &QTextBrowser::anchorClicked, controller,
                     [controller](const QUrl& link) { controller->clickedOnLink(link); });
    // Whatever makes a selection, none stays.
    QObject::connect(text, &QTextBrowser::selectionChanged, text, [text] {
      QTextCursor cursor = text->textCursor();
      // Setting the cleared cursor below changes the selection and can raise this signal again.
      // That nested run finds nothing selected and stops here, which ends the loop.
      if (!cursor.hasSelection()) return;
      cursor.clearSelection();
      text->setTextCursor(cursor);
    });
  }
  return root;
}

// Built during static initialisation, so the layout is known under this name before main() runs.
const tessivo::NibRegistration gAboutNib(QStringLiteral("TQAboutViewController"), makeAboutLayout);

}  // namespace

// Fills the empty members of the environment, so the other methods call and dereference them
// without checks. The defaults are lambdas that look up shared objects when called, not while the
// page is being constructed.
TQAboutViewController::TQAboutViewController(Environment environment, QObject* parent)
    : VLViewController(QString(), parent), env_(std::move(environment)) {
  if (!env_.checkForUpdates) env_.checkForUpdates = [] { TQUpdater::shared().checkForUpdatesInBackground(); };
  if (!env_.logout)
    env_.logout = [] {
      if (AppDelegate* delegate = AppDelegate::shared()) delegate->logout();
    };
  // With no application delegate the answer is true, so the button stays visible.
  if (!env_.signOutOffered)
    env_.signOutOffered = [] {
      const AppDelegate* delegate = AppDelegate::shared();
      return delegate == nullptr || !delegate->localUse();
    };
  if (!env_.openUrl) env_.openUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };
  // Tests whether a value was given, not what it holds: an empty string passed by the caller is
  // kept.
  if (!env_.shortVersion) env_.shortVersion = QStringLiteral(TESSIVO_SHORT_VERSION);
  if (!env_.bundleVersion) env_.bundleVersion = QStringLiteral(TESSIVO_BUILD_NUMBER);
  if (!env_.currentYear) env_.currentYear = [] { return QDate::currentDate().year(); };
  if (!env_.supportAddress) env_.supportAddress = [] { return tessivo::supportPage(); };
}

TQAboutViewController::~TQAboutViewController() = default;

// Both optionals are set by the constructor. For example, "2.4" and "317" give "2.4.317".
QString TQAboutViewController::versionText() const {
  return *env_.shortVersion + QLatin1Char('.') + *env_.bundleVersion;
}

tessivo::AttributedString TQAboutViewController::styledText(const QString& source,
                                                            const std::optional<QUrl>& supportAddress) {
  // Where the deployment names no support site there is nothing to offer: the passage goes, with
  // the line break before it.
  QString text = source;
  // The lazy match ends at the first closing tag, and the dot option lets a passage span lines.
  // For example, "A\n<help>B</help>C" becomes "AC".
  if (!supportAddress) text.remove(QRegularExpression(QStringLiteral("\\n?<help>.*?</help>"),
                                                      QRegularExpression::DotMatchesEverythingOption));
  const VLStyleManager& theme = VLStyleManager::shared();
  tessivo::TextStyle body;
  if (auto font = theme.font(VLTextStyleEnum::bodyLRegular)) body.format.setFont(*font, QTextCharFormat::FontPropertiesAll);
  body.format.setForeground(aboutColor(VLColorStyleEnum::black100, Qt::black));
  body.lineSpacing = 4;
  tessivo::TextStyle link;
  if (auto font = theme.font(VLTextStyleEnum::linksL)) link.format.setFont(*font, QTextCharFormat::FontPropertiesAll);
  link.format.setForeground(aboutColor(VLColorStyleEnum::mainBlue100, Qt::blue));
  // Underlined in the clear colour: the line does not show.
  link.format.setFontUnderline(true);
  link.format.setUnderlineColor(Qt::transparent);
  // Copied once the link style is complete, so the font, colour and hidden underline carry over
  // and just the address is added.
  tessivo::TextStyle upgrade = link;
  upgrade.format.setAnchor(true);
  upgrade.format.setAnchorHref(tessivo::updateCheckLink().toString());
  tessivo::TextStyle help = link;
  if (supportAddress) {
    help.format.setAnchor(true);
    help.format.setAnchorHref(supportAddress->toString(QUrl::FullyEncoded));
  }
  // Markup passages named "upgrade" and "help" take these styles; the remaining text takes the
  // body style.
  return tessivo::AttributedString::fromMarkup(text, body,
                                               {{QStringLiteral("upgrade"), upgrade}, {QStringLiteral("help"), help}});
}

void TQAboutViewController::viewDidLoad() {
  VLViewController::viewDidLoad();
  if (logoutButton) {
    tessivo::setDialogButtonImage(logoutButton, true, QStringLiteral("logout"), false);
    if (!env_.signOutOffered()) logoutButton->hide();
  }
  if (!textView) return;
  // The arguments go in by position: version first, then year.
  const QString text = tessivo::localized(QStringLiteral("about_content"),
                                          {versionText(), QString::number(env_.currentYear())});
  std::unique_ptr<QTextDocument> document = styledText(text, env_.supportAddress()).toDocument();
  // The text view becomes the owner before the unique_ptr lets go, so the document is deleted
  // once, together with the view.
  document->setParent(textView);
  textView->setDocument(document.release());
}

void TQAboutViewController::logoutAction() { env_.logout(); }

bool TQAboutViewController::clickedOnLink(const QUrl& link) {
  // An address without a scheme, such as "page.html", is dropped here and still counts as handled.
  if (!link.isValid() || link.scheme().isEmpty()) return true;
  // Tested before the opener, because the update link is an internal signal and not a page to
  // show.
  if (tessivo::isUpdateCheckLink(link)) {
    env_.checkForUpdates();
  } else {
    env_.openUrl(link);
  }
  return true;
}
