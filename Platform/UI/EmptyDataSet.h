// EmptyDataSet: the placeholder a table shows while it has no rows: an image, a title and a
// description, centred over the table. A source gives the content, a delegate may keep it
// hidden; the screen asks for a reload whenever its rows may have changed. Main thread only.
//
// The placeholder belongs to its table (it is the table's background view while shown).
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>

namespace lumavex {

class ImageView;
class Label;
class TableView;
class View;

// A text with its look: the placeholder's title and description.
struct EmptyDataSetText {
  QString text;
  QFont font;
  QColor color;  // invalid: the palette's text colour
  Qt::Alignment alignment = Qt::AlignHCenter;
  bool wordWrap = true;
};

class EmptyDataSetSource {
 public:
  virtual ~EmptyDataSetSource() = default;
  virtual QImage imageForEmptyDataSet(TableView&) { return {}; }
  virtual EmptyDataSetText titleForEmptyDataSet(TableView&) { return {}; }
  virtual EmptyDataSetText descriptionForEmptyDataSet(TableView&) { return {}; }
};

class EmptyDataSetDelegate {
 public:
  virtual ~EmptyDataSetDelegate() = default;
  virtual bool emptyDataSetShouldDisplay(TableView&) { return true; }
};

class EmptyDataSet : public QObject {
 public:
  // The placeholder of the table, made on first use and owned by the table.
  static EmptyDataSet& of(TableView& table);

  void setSource(EmptyDataSetSource* source) { source_ = source; }
  void setDelegate(EmptyDataSetDelegate* delegate) { delegate_ = delegate; }
  // Shows the placeholder, built afresh from the source, when the table has no rows (and the
  // delegate agrees); hides it otherwise.
  void reloadEmptyDataSet();
  bool isVisible() const { return view_ != nullptr; }

  // The parts shown (null while hidden).
  View* view() const { return view_; }
  ImageView* imageView() const { return imageView_; }
  Label* titleLabel() const { return titleLabel_; }
  Label* detailLabel() const { return detailLabel_; }

 private:
  explicit EmptyDataSet(TableView& table);
  void hide();

  TableView& table_;
  EmptyDataSetSource* source_ = nullptr;
  EmptyDataSetDelegate* delegate_ = nullptr;
  QPointer<View> view_;
  QPointer<ImageView> imageView_;
  QPointer<Label> titleLabel_;
  QPointer<Label> detailLabel_;
};

}  // namespace lumavex
