#pragma once
// The "Read options…" dialog of one side's file: a field per read option, each
// offering its usual texts and taking any other. The texts are read and checked by
// the read options texts unit; the dialog only shows them and the problem found.

#include <QDialog>
#include <array>
#include <string>

#include "quellbrook/model/model.h"
#include "quellbrook/model/read_options.h"
#include "quellbrook/window_model/read_options_texts.h"

class QComboBox;
class QLabel;
class QPlainTextEdit;

namespace quellbrook {

class ReadOptionsDialog : public QDialog {
 public:
  // `side` ("left" or "right") names the file in the title and in messages. The
  // fields start with the texts of `options`. The first lines of the file at `path`
  // (its Files panel text) are shown as they stand in it, decoded as the Encoding
  // field says, with the line the Header line field names marked.
  ReadOptionsDialog(QWidget* parent, const std::string& side, const ReadOptions& options,
                    const std::string& path = "");

  ReadOptionsTexts texts() const;
  void set_texts(const ReadOptionsTexts& texts);
  // The options of the texts the dialog was closed with by OK.
  const ReadOptions& options() const { return options_; }
  // The message of the last check that failed, or "".
  std::string problem() const;
  // The text of the first lines shown.
  std::string preview() const;

  // Closes the dialog only when its texts state valid options; otherwise shows why
  // and stays open.
  void accept() override;

 private:
  std::string side_;
  ReadOptions options_;
  std::array<QComboBox*, READ_OPTION_MEMBERS.size()> fields_{};
  QLabel* problem_ = nullptr;
  std::string path_;
  QPlainTextEdit* preview_ = nullptr;
  void refresh_preview();
};

}  // namespace quellbrook
