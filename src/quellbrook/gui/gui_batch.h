#pragma once
// The Batch tab of the main window: the last batch's verdict, where its summary and
// job folders went, and its jobs with their outcomes, with buttons that open them.

#include <QWidget>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "quellbrook/window_model/batch_lines.h"

class QLabel;
class QPushButton;
class QTableWidget;

namespace quellbrook {

class BatchView : public QWidget {
 public:
  // `open` opens a file or folder with the desktop.
  BatchView(QWidget* parent, std::function<void(const std::filesystem::path&)> open);

  void show_batch(const BatchResult& result);
  std::string heading() const;
  const std::vector<BatchJobLine>& lines() const { return lines_; }
  // The folder of the selected job, or the batch's output folder.
  std::filesystem::path selected_folder() const;

 private:
  std::function<void(const std::filesystem::path&)> open_;
  QLabel* heading_ = nullptr;
  QTableWidget* jobs_ = nullptr;
  std::vector<BatchJobLine> lines_;
  std::filesystem::path output_root_;
};

}  // namespace quellbrook
