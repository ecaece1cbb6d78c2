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

namespace quellbrook {

class ReadOptionsDialog : public QDialog {
 public:
  // `side` ("left" or "right") names the file in the title and in messages. The
  // fields start with the texts of `options`.
  ReadOptionsDialog(QWidget* parent, const std::string& side, const ReadOptions& options);

  ReadOptionsTexts texts() const;
  void set_texts(const ReadOptionsTexts& texts);
  // The options of the texts the dialog was closed with by OK.
  const ReadOptions& options() const { return options_; }
  // The message of the last check that failed, or "".
  std::string problem() const;

  // Closes the dialog only when its texts state valid options; otherwise shows why
  // and stays open.
  void accept() override;

 private:
  std::string side_;
  ReadOptions options_;
  std::array<QComboBox*, READ_OPTION_MEMBERS.size()> fields_{};
  QLabel* problem_ = nullptr;
};

}  // namespace quellbrook
