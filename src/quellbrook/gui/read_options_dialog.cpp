/*
 * Lets the user edit one side's read options as plain texts beside a preview of the file's first
 * lines, and turns the texts into checked options on OK. The fields, their captions and the string
 * members reached through members_of are tied together only by index, so the three orders must
 * agree. Texts go in through set_texts() and come out through texts(). The preview follows them
 * unchecked, while accept() does the check and replaces the stored options only when it passes.
 */
#include "quellbrook/gui/read_options_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "quellbrook/base/errors.h"
#include "quellbrook/model/read_options.h"

namespace quellbrook {

namespace {

// The fields in the order of READ_OPTION_MEMBERS, with their captions.
constexpr std::array<const char*, READ_OPTION_MEMBERS.size()> CAPTIONS = {"Encoding",
                                                                          "Delimiter",
                                                                          "Quote",
                                                                          "Header line",
                                                                          "Comment prefix",
                                                                          "Decimal separator",
                                                                          "Thousands separator",
                                                                          "Date order",
                                                                          "Empty trailing columns"};

// The pointers reach into the caller's struct and are good only while it lives. A member put in
// the wrong place still compiles but shows up under another option's caption, and a missing one
// would leave a null pointer at the end of the array.
std::array<std::string*, READ_OPTION_MEMBERS.size()> members_of(ReadOptionsTexts& texts) {
  return {&texts.encoding,
          &texts.delimiter,
          &texts.quote,
          &texts.header_row,
          &texts.comment,
          &texts.decimal_separator,
          &texts.thousands_separator,
          &texts.date_order,
          &texts.trailing_empty_columns};
}

}  // namespace

ReadOptionsDialog::ReadOptionsDialog(QWidget* parent, const std::string& side,
                                     const ReadOptions& options, const std::string& path)
    : QDialog(parent), side_(side), options_(options), path_(path) {
  setWindowTitle(QString::fromStdString("Read options \u2014 " + side + " file"));
  auto* layout = new QVBoxLayout(this);
  auto* hint = new QLabel(
      "\"auto\" keeps the automatic reading. Tab and space are written as words; \"none\" "
      "means no quote, no thousands separator or no comment lines.",
      this);
  hint->setWordWrap(true);
  layout->addWidget(hint);
  auto* form = new QFormLayout;
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    auto* field = new QComboBox(this);
    field->setEditable(true);
    // A text typed and confirmed with Enter stays in the field without joining the list of
    // choices.
    field->setInsertPolicy(QComboBox::NoInsert);
    // The length is passed along, so the name need not end in a zero character.
    field->setObjectName(QString::fromUtf8(READ_OPTION_MEMBERS[i].data(),
                                           static_cast<int>(READ_OPTION_MEMBERS[i].size())));
    for (const std::string& choice : read_option_choices(READ_OPTION_MEMBERS[i])) {
      field->addItem(QString::fromStdString(choice));
    }
    form->addRow(CAPTIONS[i], field);
    fields_[i] = field;
  }
  layout->addLayout(form);
  // The file as it stands, so that nobody needs an editor to find its header line.
  preview_ = new QPlainTextEdit(this);
  preview_->setObjectName("preview");
  preview_->setReadOnly(true);
  preview_->setLineWrapMode(QPlainTextEdit::NoWrap);
  preview_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  preview_->setMinimumWidth(560);
  // Room for about nine lines of text: a font height of 16 pixels gives a minimum of 144.
  preview_->setMinimumHeight(preview_->fontMetrics().height() * 9);
  layout->addWidget(preview_, 1);
  // The Encoding and the Header line fields change what the preview shows.
  for (std::size_t member : {std::size_t{0}, std::size_t{3}}) {
    // Indexes 0 and 3 are encoding and header_row in members_of, so a new order there needs new
    // numbers here. Connecting comes after the preview box and the fields exist, because the
    // refresh uses them all.
    connect(fields_[member], &QComboBox::editTextChanged, this, [this] { refresh_preview(); });
  }
  problem_ = new QLabel(this);
  problem_->setObjectName("problem");
  problem_->setWordWrap(true);
  problem_->hide();
  layout->addWidget(problem_);
  auto* buttons = new QDialogButtonBox(
      QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::RestoreDefaults, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  // This button triggers neither accepted nor rejected, so it needs its own connection. It only
  // refills the fields: the dialog stays open and options_ keeps its value until OK.
  connect(buttons->button(QDialogButtonBox::RestoreDefaults), &QPushButton::clicked, this,
          [this] { set_texts(ReadOptionsTexts{}); });
  layout->addWidget(buttons);
  set_texts(read_options_texts(options));
  // A field signals only a changed text. When both watched fields already hold their starting
  // texts, set_texts triggers no refresh, and the preview would stay empty without this call.
  refresh_preview();
}

ReadOptionsTexts ReadOptionsDialog::texts() const {
  ReadOptionsTexts texts;
  std::array<std::string*, READ_OPTION_MEMBERS.size()> members = members_of(texts);
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    *members[i] = fields_[i]->currentText().toStdString();
  }
  return texts;
}

void ReadOptionsDialog::set_texts(const ReadOptionsTexts& texts) {
  // members_of hands out pointers to non-const strings, so it is given a copy, which is only read.
  ReadOptionsTexts copy = texts;
  std::array<std::string*, READ_OPTION_MEMBERS.size()> members = members_of(copy);
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    fields_[i]->setEditText(QString::fromStdString(*members[i]));
  }
}

std::string ReadOptionsDialog::problem() const { return problem_->text().toStdString(); }

std::string ReadOptionsDialog::preview() const { return preview_->toPlainText().toStdString(); }

void ReadOptionsDialog::refresh_preview() {
  // The texts go in as they stand, even half typed, since this runs at every edit of the two
  // watched fields.
  preview_->setPlainText(QString::fromStdString(first_lines_preview(path_, texts())));
}

void ReadOptionsDialog::accept() {
  try {
    // When this throws, the assignment does not happen and options_ keeps the last valid value.
    // Exceptions other than Error pass through.
    options_ = read_options_from_texts(texts(), side_);
  } catch (const Error& error) {
    problem_->setText(QString::fromStdString(error.message()));
    problem_->show();
    return;
  }
  // Emptied as well as hidden, because problem() reads the label's text whether or not it is
  // visible.
  problem_->clear();
  problem_->hide();
  QDialog::accept();
}

}  // namespace quellbrook
