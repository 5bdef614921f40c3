/*
 * Builds and removes a table's empty-state placeholder. of() finds, or else creates, the
 * EmptyDataSet child of the table. reloadEmptyDataSet counts the rows and asks the source and the
 * delegate. It then either builds a fresh view with an image and two labels and makes it the
 * table's background view, or hides the placeholder. The QPointer fields become null if the view
 * is destroyed elsewhere.
 */
#include "EmptyDataSet.h"

#include <QVBoxLayout>

#include "Controls.h"
#include "TableView.h"

namespace lumavex {

namespace {

void applyText(Label* label, const EmptyDataSetText& text) {
  label->setText(text.text);
  label->setFont(text.font);
  if (text.color.isValid()) label->setTextColor(text.color);
  label->setAlignment(text.alignment);
  label->setWordWrap(text.wordWrap);
  // An empty text hides its label, so the layout leaves no gap for it.
  label->setVisible(!text.text.isEmpty());
}
}  // namespace

EmptyDataSet& EmptyDataSet::of(TableView& table) {
  // EmptyDataSet has no meta-object of its own, so it is told apart by its type, not by qobject_cast.
  for (QObject* child : table.children()) {
    if (auto* existing = dynamic_cast<EmptyDataSet*>(child)) return *existing;
  }
  return *new EmptyDataSet(table);
}

EmptyDataSet::EmptyDataSet(TableView& table) : QObject(&table), table_(table) { setObjectName(QStringLiteral("emptyDataSet")); }

void EmptyDataSet::reloadEmptyDataSet() {
  int rows = 0;
  for (int s = 0; s < table_.numberOfSections(); ++s) rows += table_.numberOfRowsInSection(s);
  // Zero rows alone is not enough: with no source nothing is shown, and a delegate that is set
  // must agree.
  const bool display = rows == 0 && source_ && (!delegate_ || delegate_->emptyDataSetShouldDisplay(table_));
  if (!display) {
    hide();
    return;
  }
  auto* view = new View;
  view->setObjectName(QStringLiteral("emptyDataSetView"));
  auto* layout = new QVBoxLayout(view);
  layout->setContentsMargins(32, 0, 32, 0);
  layout->setSpacing(11);
  layout->addStretch(1);
  imageView_ = new ImageView(view);
  const QImage image = source_->imageForEmptyDataSet(table_);
  imageView_->setImage(image);
  imageView_->setVisible(!image.isNull());
  // The image is fixed at its size in points: 200x200 pixels at ratio 2 takes 100x100.
  if (!image.isNull()) imageView_->setFixedSize(image.deviceIndependentSize().toSize());
  layout->addWidget(imageView_, 0, Qt::AlignHCenter);
  titleLabel_ = new Label(QString(), view);
  titleLabel_->setObjectName(QStringLiteral("emptyDataSetTitle"));
  applyText(titleLabel_, source_->titleForEmptyDataSet(table_));
  layout->addWidget(titleLabel_);
  detailLabel_ = new Label(QString(), view);
  detailLabel_->setObjectName(QStringLiteral("emptyDataSetDescription"));
  applyText(detailLabel_, source_->descriptionForEmptyDataSet(table_));
  layout->addWidget(detailLabel_);
  layout->addStretch(1);
  view_ = view;
  table_.setBackgroundView(view);  // replaces (and deletes) the placeholder shown before
}

void EmptyDataSet::hide() {
  if (!view_) return;
  // The background is cleared only while it is still this placeholder's view, so a background set
  // elsewhere stays.
  if (table_.backgroundView() == view_) table_.setBackgroundView(nullptr);
  view_ = nullptr;
  imageView_ = nullptr;
  titleLabel_ = nullptr;
  detailLabel_ = nullptr;
}

}  // namespace lumavex
