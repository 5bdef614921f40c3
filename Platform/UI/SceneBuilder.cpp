/*
 * Builds widgets from storyboard data for a controller. buildSceneView puts the scene's elements
 * on a grid of a new root View through layElements and buildElement, then fills the bars. Cells
 * come from buildCell, using a static row's attributes and elements or a prototype's attributes
 * alone. Actions are looked up by name only when clicked, through the controller's sendAction.
 * Unknown strings fall back to defaults: left alignment, the default cell style, no accessory and
 * an empty expanding widget.
 */
#include "SceneBuilder.h"

#include <QGridLayout>
#include <QJsonArray>
#include <QVBoxLayout>

#include "Controls.h"
#include "Images.h"
#include "ViewController.h"

namespace lumavex {

namespace {
// A missing key or a non-string value gives an empty string, which the callers treat as absent.
QString str(const QJsonObject& o, const char* key) { return o.value(QLatin1String(key)).toString(); }

// Connects a control to the controller's action by name; the controller may be gone by then.
std::function<void()> actionFor(ViewController& controller, const QString& action) {
  // An empty name gives an empty function, so callers connect nothing.
  if (action.isEmpty()) return {};
  // A click after the controller is gone does nothing. The name is copied into the closure.
  QPointer<ViewController> target(&controller);
  const std::string name = action.toStdString();
  return [target, name] {
    if (target) target->sendAction(name);
  };
}

// Any other value, the empty one included, aligns left. Left and right are also centred
// vertically.
Qt::Alignment alignmentOf(const QString& value) {
  if (value == QLatin1String("center")) return Qt::AlignCenter;
  if (value == QLatin1String("right")) return Qt::AlignRight | Qt::AlignVCenter;
  return Qt::AlignLeft | Qt::AlignVCenter;
}

void applyFont(QWidget* w, const QJsonObject& a) {
  // The font is left alone unless one of the two keys is present.
  if (!a.contains(QLatin1String("font")) && !a.contains(QLatin1String("bold"))) return;
  QFont f = w->font();
  if (a.contains(QLatin1String("font"))) f.setPointSizeF(a.value(QLatin1String("font")).toDouble());
  // A missing "bold" sets bold off, so {"font": 17} gives 17 point regular text.
  f.setBold(a.value(QLatin1String("bold")).toBool());
  w->setFont(f);
}

QWidget* buildElement(ViewController& controller, const StoryboardElement& element, QWidget* parent) {
  const QJsonObject& a = element.attributes;
  QWidget* widget = nullptr;
  if (element.type == QLatin1String("label")) {
    auto* label = new Label(str(a, "text"), parent);
    label->setAlignment(alignmentOf(str(a, "alignment")));
    // One line when "lines" is missing.
    label->setNumberOfLines(a.value(QLatin1String("lines")).toInt(1));
    label->setMinimumWidth(1);  // a long single line is cut, it does not widen the window
    widget = label;
  } else if (element.type == QLatin1String("button")) {
    auto* button = new Button(str(a, "title"), parent);
    // 44 when "height" is missing. A "minHeight" applied later replaces it.
    button->setMinimumHeight(a.value(QLatin1String("height")).toInt(44));
    if (auto action = actionFor(controller, str(a, "action"))) QObject::connect(button, &QPushButton::clicked, button, action);
    widget = button;
  } else if (element.type == QLatin1String("textField")) {
    auto* field = new TextField(parent);
    field->setPlaceholderText(str(a, "placeholder"));
    field->setText(str(a, "text"));
    // Frameless unless "bordered" is true.
    field->setFrame(a.value(QLatin1String("bordered")).toBool(false));
    if (auto action = actionFor(controller, str(a, "returnAction"))) field->setReturnAction(action);
    widget = field;
  } else if (element.type == QLatin1String("textView")) {
    auto* text = new TextView(parent);
    text->setText(str(a, "text"));
    // Read-only unless "editable" is true.
    text->setReadOnly(!a.value(QLatin1String("editable")).toBool(false));
    widget = text;
  } else if (element.type == QLatin1String("imageView")) {
    auto* image = new ImageView(parent);
    // The same size loads the image and fixes the view, so {"image": "x"} alone gives a 60 by 60
    // view.
    const int w = a.value(QLatin1String("width")).toInt(60);
    const int h = a.value(QLatin1String("height")).toInt(60);
    if (!str(a, "image").isEmpty()) image->setImage(imageNamed(str(a, "image"), QSize(w, h)));
    image->setFixedSize(w, h);
    widget = image;
  } else if (element.type == QLatin1String("activityIndicator")) {
    widget = new ActivityIndicatorView(ActivityIndicatorStyle::Gray, parent);
  } else {
    // Any unknown type gets this widget too. Only the type "spacer" also gets a row stretch in
    // layElements.
    widget = new QWidget(parent);  // "spacer"
    widget->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
  }
  // Applied after the type-specific settings, so these keys override them.
  applyFont(widget, a);
  if (a.contains(QLatin1String("minHeight"))) widget->setMinimumHeight(a.value(QLatin1String("minHeight")).toInt());
  if (a.contains(QLatin1String("maxWidth"))) widget->setMaximumWidth(a.value(QLatin1String("maxWidth")).toInt());
  const QString outlet = str(a, "outlet");
  // The outlet becomes the widget's object name, so it can be found by that name.
  if (!outlet.isEmpty()) widget->setObjectName(outlet);
  return widget;
}

// Elements laid on a grid: each at its "grid" [row, column, rows, columns], else on the next row.
void layElements(ViewController& controller, const std::vector<StoryboardElement>& elements, QWidget* parent,
                 QGridLayout* grid) {
  // Starts after the rows already in the grid, so elements added to a filled grid go below its
  // contents.
  int nextRow = grid->rowCount();
  for (const StoryboardElement& element : elements) {
    QWidget* w = buildElement(controller, element, parent);
    const QJsonArray at = element.attributes.value(QLatin1String("grid")).toArray();
    // Image views are centred in their cell; the other widgets get no alignment.
    const Qt::Alignment align = element.type == QLatin1String("imageView") ? Qt::AlignCenter : Qt::Alignment();
    if (at.size() == 4) {
      grid->addWidget(w, at[0].toInt(), at[1].toInt(), at[2].toInt(), at[3].toInt(), align);
      // Unplaced elements go below the lowest placed span: [2, 0, 3, 1] takes rows 2 to 4, so
      // nextRow becomes at least 5.
      nextRow = std::max(nextRow, at[0].toInt() + at[2].toInt());
    } else {
      // A column span of -1 reaches the grid's last column.
      grid->addWidget(w, nextRow++, 0, 1, -1, align);
    }
    // For an unplaced spacer this stretches the row it just took.
    if (element.type == QLatin1String("spacer")) grid->setRowStretch(nextRow - 1, 1);
  }
}

std::shared_ptr<BarButtonItem> buildBarItem(ViewController& controller, const QJsonObject& a) {
  const QString system = str(a, "systemItem");
  std::shared_ptr<BarButtonItem> item;
  // Built for every item, but the two space items ignore it.
  auto action = actionFor(controller, str(a, "action"));
  if (system == QLatin1String("flexibleSpace")) {
    item = BarButtonItem::flexibleSpace();
  } else if (system == QLatin1String("fixedSpace")) {
    item = std::make_shared<BarButtonItem>(BarButtonSystemItem::FixedSpace, nullptr);
  } else if (system == QLatin1String("done")) {
    item = std::make_shared<BarButtonItem>(BarButtonSystemItem::Done, action);
  } else if (system == QLatin1String("trash")) {
    item = std::make_shared<BarButtonItem>(BarButtonSystemItem::Trash, action);
  } else {
    // Any other or missing systemItem gives a titled item, with the Done style only for "style":
    // "done".
    const BarButtonItemStyle style =
        str(a, "style") == QLatin1String("done") ? BarButtonItemStyle::Done : BarButtonItemStyle::Plain;
    item = std::make_shared<BarButtonItem>(str(a, "title"), style, action);
  }
  // A title is applied to system items too.
  if (!str(a, "title").isEmpty()) item->setTitle(str(a, "title"));
  const QString outlet = str(a, "outlet");
  if (!outlet.isEmpty()) controller.setBarButtonItemOutlet(outlet.toStdString(), item);
  return item;
}

BarButtonItems buildBarItems(ViewController& controller, const QJsonArray& items) {
  BarButtonItems result;
  // A non-object entry becomes an empty object, giving a plain item with no title and no action.
  for (const QJsonValue& v : items) result.push_back(buildBarItem(controller, v.toObject()));
  return result;
}

TableViewCellStyle cellStyleOf(const QString& style) {
  if (style == QLatin1String("value1")) return TableViewCellStyle::Value1;
  if (style == QLatin1String("value2")) return TableViewCellStyle::Value2;
  if (style == QLatin1String("subtitle")) return TableViewCellStyle::Subtitle;
  return TableViewCellStyle::Default;
}

TableViewCellAccessory accessoryOf(const QString& accessory) {
  if (accessory == QLatin1String("disclosureIndicator")) return TableViewCellAccessory::DisclosureIndicator;
  if (accessory == QLatin1String("detailButton")) return TableViewCellAccessory::DetailButton;
  if (accessory == QLatin1String("detailDisclosureButton")) return TableViewCellAccessory::DetailDisclosureButton;
  if (accessory == QLatin1String("checkmark")) return TableViewCellAccessory::Checkmark;
  return TableViewCellAccessory::None;
}

TableViewCell* buildCell(ViewController& controller, const QJsonObject& a, const std::vector<StoryboardElement>& elements,
                         const QString& reuseIdentifier) {
  auto* cell = new TableViewCell(cellStyleOf(str(a, "style")), reuseIdentifier);
  cell->textLabel()->setText(str(a, "text"));
  cell->textLabel()->setAlignment(alignmentOf(str(a, "alignment")));
  applyFont(cell->textLabel(), a);
  cell->detailTextLabel()->setText(str(a, "detail"));
  if (!str(a, "image").isEmpty()) {
    // Loaded at 29 by 29, tinted with the system tint, and fixed at that size.
    cell->imageView()->setImage(tintedImage(imageNamed(str(a, "image"), QSize(29, 29)), Colors::systemTint()));
    cell->imageView()->setFixedSize(29, 29);
  }
  cell->setAccessoryType(accessoryOf(str(a, "accessory")));
  // Selectable unless "selectable" is false.
  cell->setSelectable(a.value(QLatin1String("selectable")).toBool(true));
  if (!str(a, "outlet").isEmpty()) cell->setObjectName(str(a, "outlet"));
  if (!elements.empty()) {
    // Extra content: direct subviews of the content view, on a grid beside the labels.
    auto* row = static_cast<QHBoxLayout*>(cell->contentView()->layout());
    auto* grid = new QGridLayout;
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(4);
    layElements(controller, elements, cell->contentView(), grid);
    // The grid gets stretch 3 within the row beside the labels.
    row->addLayout(grid, 3);
    // With no text, the hidden label leaves the row to the extra content.
    if (str(a, "text").isEmpty()) cell->textLabel()->hide();
  }
  return cell;
}
}  // namespace

void applySceneBars(ViewController& controller, const StoryboardScene& scene) {
  // A missing side gives an empty array, and the existing items on that side are left as they are.
  const QJsonArray left = scene.navigationItem.value(QLatin1String("left")).toArray();
  const QJsonArray right = scene.navigationItem.value(QLatin1String("right")).toArray();
  if (!left.isEmpty()) controller.navigationItem().setLeftBarButtonItems(buildBarItems(controller, left));
  if (!right.isEmpty()) controller.navigationItem().setRightBarButtonItems(buildBarItems(controller, right));
  if (!scene.toolbar.empty()) {
    BarButtonItems items;
    for (const QJsonObject& o : scene.toolbar) items.push_back(buildBarItem(controller, o));
    // The toolbar is replaced only when the scene has toolbar items, and without animation.
    controller.setToolbarItemsAnimated(std::move(items), false);
  }
}

View* buildSceneView(ViewController& controller, const StoryboardScene& scene) {
  auto* root = new View;
  // The palette's window colour becomes the view's background colour.
  root->setBackgroundColor(root->palette().color(QPalette::Window));
  auto* grid = new QGridLayout(root);
  grid->setContentsMargins(24, 24, 24, 24);
  grid->setVerticalSpacing(16);
  layElements(controller, scene.elements, root, grid);
  // Bars are filled after the elements, so actions on both use the same controller.
  applySceneBars(controller, scene);
  return root;
}

TableViewCell* buildStaticCell(ViewController& controller, const StoryboardRow& row) {
  // Static cells get an empty reuse identifier.
  return buildCell(controller, row.attributes, row.elements, QString());
}

TableViewCell* buildPrototypeCell(ViewController& controller, const StoryboardScene& scene, const QString& identifier) {
  auto it = scene.prototypes.find(identifier);
  if (it == scene.prototypes.end()) return nullptr;
  // Prototype cells get only their attributes, never extra elements.
  return buildCell(controller, it->second, {}, identifier);
}

}  // namespace lumavex
