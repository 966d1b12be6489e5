// Layouts named after their class, content controllers, the cell reuse pool and the text field's
// centred title rectangle.
#include <QtWidgets/QLabel>

#include <gtest/gtest.h>

#include "UI/Base/NibRegistry.h"
#include "UI/Base/VLView.h"
#include "UI/Base/VLViewController.h"
#include "UI/Controls/TQProgressView.h"
#include "UI/Controls/VLTextFieldCell.h"
#include "ui_GreetingCardController.h"

namespace ui_controllers_test {

// Counts its load and appearance callbacks, so a test can tell a view that was built from one that
// was put on screen.
class GreetingController : public VLViewController {
  Q_OBJECT

 public:
  using VLViewController::VLViewController;
  int loads = 0;
  int appearances = 0;

 protected:
  void viewDidLoad() override { ++loads; }
  void viewDidAppear() override { ++appearances; }
};

// Laid out in GreetingCardController.ui.
class GreetingCardController : public VLViewController {
  Q_OBJECT

 public:
  using VLViewController::VLViewController;
};

// Has no layout under its class name in registerTestLayouts, which makes it the case where view()
// has nothing to build from.
class UnlaidController : public VLViewController {
  Q_OBJECT

 public:
  using VLViewController::VLViewController;
};

class BadgeCell : public VLView {
  Q_OBJECT

 public:
  using VLView::VLView;
};

class PlainCell : public VLView {
  Q_OBJECT

 public:
  using VLView::VLView;
};

// Layouts built in code: GreetingController's view, a layout named "Other" that must never be
// used for it, a cell, and a layout named after PlainCell that makes something else.
void registerTestLayouts() {
  // The registry is shared and SetUp calls this before each test, so the same names are registered
  // repeatedly and the later tests need that to leave the layouts working.
  auto& registry = tessivo::NibRegistry::shared();
  registry.registerLayout(QStringLiteral("GreetingController"), [](QObject* owner) {
    auto* view = new VLView;
    view->setObjectName(QStringLiteral("greeting"));
    // Keeps the owner handed to the layout as a dynamic property, so a test can check that the
    // loading controller passed itself.
    view->setProperty("owner", QVariant::fromValue(owner));
    return view;
  });
  registry.registerLayout(QStringLiteral("Other"), [](QObject*) {
    auto* view = new VLView;
    view->setObjectName(QStringLiteral("other"));
    return view;
  });
  registry.registerLayout(QStringLiteral("GreetingCardController"), [](QObject*) {
    auto* card = new VLView;
    Ui::GreetingCardController layout;
    // setupUi fills the existing card instead of creating one, so the object returned is the plain
    // VLView made above with the form's values and children set on it.
    layout.setupUi(card);
    return card;
  });
  registry.registerLayout(QStringLiteral("BadgeCell"), [](QObject*) { return new BadgeCell; });
  // Returns a QLabel under a cell's name, so loadFromNib and makeCell must check the type of what
  // a layout made and give null here.
  registry.registerLayout(QStringLiteral("PlainCell"), [](QObject*) { return new QLabel; });
}

class Layouts : public testing::Test {
 protected:
  void SetUp() override { registerTestLayouts(); }
};

TEST_F(Layouts, IdentifiersAreUnqualifiedClassNames) {
  // Both test classes and this one live in a namespace, yet the expected name carries no
  // ui_controllers_test prefix.
  EXPECT_EQ(tessivo::nibName<GreetingController>(), QStringLiteral("GreetingController"));
  EXPECT_EQ(tessivo::nibName<VLView>(), QStringLiteral("VLView"));
  GreetingController controller(QStringLiteral("Other"));
  EXPECT_EQ(controller.nibName(), QStringLiteral("GreetingController"));
}

TEST_F(Layouts, AControllerLoadsItsOwnClassLayoutWhateverNameItGets) {
  GreetingController controller(QStringLiteral("Other"));
  // Constructing the controller builds nothing; the first view() call does the loading.
  EXPECT_FALSE(controller.isViewLoaded());
  QWidget* view = controller.view();
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->objectName(), QStringLiteral("greeting"));
  EXPECT_EQ(view->property("owner").value<QObject*>(), &controller);
  EXPECT_EQ(controller.view(), view);  // made once
  EXPECT_EQ(controller.loads, 1);
  // Loading alone is not an appearance. The show, hide, show below then gives two appearances, one
  // for each show.
  EXPECT_EQ(controller.appearances, 0);
  view->show();
  view->hide();
  view->show();
  EXPECT_EQ(controller.appearances, 2);
}

// A .ui layout named after the controller sets the views' own properties by name.
TEST_F(Layouts, AControllerLoadsItsUiFileLayout) {
  // The name passed in belongs to another registered layout, so the checks below would fail if the
  // argument chose the layout.
  GreetingCardController controller(QStringLiteral("GreetingController"));
  auto* card = qobject_cast<VLView*>(controller.view());
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->cornerRadius(), 8);
  EXPECT_EQ(card->borderWidth(), 2);
  EXPECT_FALSE(card->allowClickThrough());
  EXPECT_FALSE(card->backgroundColor());
  auto* greeting = card->findChild<QLabel*>(QStringLiteral("greeting"));
  ASSERT_NE(greeting, nullptr);
  EXPECT_EQ(greeting->text(), QStringLiteral("Hello"));
  auto* progress = card->findChild<TQProgressView*>(QStringLiteral("progress"));
  ASSERT_NE(progress, nullptr);
  EXPECT_DOUBLE_EQ(progress->percent(), 0.25);
}

TEST_F(Layouts, AControllerWithoutALayoutHasNoView) {
  UnlaidController controller(QStringLiteral("GreetingController"));
  EXPECT_EQ(controller.view(), nullptr);
  // The attempt counts as the load even though it produced no view, so isViewLoaded() does not
  // promise that view() is non-null.
  EXPECT_TRUE(controller.isViewLoaded());
}

TEST_F(Layouts, AViewPutIntoAParentIsDeletedOnce) {
  auto parent = std::make_unique<QWidget>();
  {
    GreetingController controller;
    // The view now has two parties that could delete it, the parent widget and the controller.
    // This block ends the controller first, and the part after it ends the parent first.
    controller.view()->setParent(parent.get());
  }
  EXPECT_TRUE(parent->findChildren<VLView*>().isEmpty());  // the controller took its view along
  GreetingController controller;
  controller.view()->setParent(parent.get());
  parent.reset();  // deletes the view first; the controller must not delete it again
}

TEST_F(Layouts, LoadFromNibGivesOnlyTheClassItNames) {
  EXPECT_NE(tessivo::loadFromNib<BadgeCell>(), nullptr);
  EXPECT_EQ(tessivo::loadFromNib<PlainCell>(), nullptr);  // its layout makes a QLabel
  EXPECT_EQ(tessivo::loadFromNib<QLabel>(), nullptr);     // no layout has its name
  EXPECT_EQ(tessivo::NibRegistry::shared().instantiate(QStringLiteral("NoSuchLayout")), nullptr);
}

TEST_F(Layouts, CellsAreReusedByTheirClassName) {
  tessivo::CellReusePool pool;
  std::unique_ptr<BadgeCell> first = pool.makeCell<BadgeCell>();
  ASSERT_NE(first, nullptr);
  // Remembered before the cell is moved into the pool, because first is null afterwards.
  BadgeCell* const firstAddress = first.get();
  // Null because the PlainCell layout makes a QLabel. This also makes the null after enqueue
  // meaningful: the pooled BadgeCell must not be offered in its place.
  EXPECT_EQ(pool.makeCell<PlainCell>(), nullptr);
  pool.enqueue(std::move(first));
  EXPECT_EQ(pool.size(), 1u);
  EXPECT_EQ(pool.makeCell<PlainCell>(), nullptr);  // another class's cell is not handed out
  std::unique_ptr<BadgeCell> reused = pool.makeCell<BadgeCell>();
  EXPECT_EQ(reused.get(), firstAddress);
  EXPECT_EQ(pool.size(), 0u);
  // reused still holds the first cell, so its address cannot be recycled by the allocator and a
  // different address proves a new object.
  EXPECT_NE(pool.makeCell<BadgeCell>().get(), firstAddress);  // the pool is empty: a new one
}

struct TitleRectCase {
  QRectF inherited;
  qreal textHeight;
  QRectF expected;
};

// GoogleTest finds this by argument-dependent lookup and uses it to print the parameter, so it has
// to stay in the namespace of TitleRectCase.
void PrintTo(const TitleRectCase& c, std::ostream* os) {
  *os << "y" << c.inherited.y() << " h" << c.inherited.height() << " text" << c.textHeight;
}

class TitleRects : public testing::TestWithParam<TitleRectCase> {};

// The result keeps x and width, takes the text height, and moves y by half the difference of the
// heights.
TEST_P(TitleRects, CentreTheTextHeightVertically) {
  const TitleRectCase& c = GetParam();
  EXPECT_EQ(VLTextFieldCell::titleRect(c.inherited, c.textHeight), c.expected);
}

// First case: 0 + (40 - 17) / 2 = 11.5, with the half point kept. In the third the text is taller
// than the field, so (10 - 20) / 2 = -5 puts the rectangle above it. Equal heights leave the
// rectangle unchanged.
INSTANTIATE_TEST_SUITE_P(Controllers, TitleRects,
                         testing::Values(TitleRectCase{QRectF(2, 0, 100, 40), 17, QRectF(2, 11.5, 100, 17)},
                                         TitleRectCase{QRectF(0, 10, 80, 40), 17, QRectF(0, 21.5, 80, 17)},
                                         TitleRectCase{QRectF(0, 0, 80, 10), 20, QRectF(0, -5, 80, 20)},
                                         TitleRectCase{QRectF(5, 5, 60, 17), 17, QRectF(5, 5, 60, 17)}));

}  // namespace ui_controllers_test

#include "ui_controllers_test.moc"
