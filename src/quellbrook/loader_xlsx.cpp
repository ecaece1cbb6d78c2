#include "quellbrook/loader_internal.h"
namespace quellbrook::loader_detail {
void read_workbook(const std::filesystem::path& path, const std::optional<std::string>&, bool,
                   DataTable::Impl&, DataFileInfo*) {
  throw DataFileError("Workbooks cannot be read yet: " + path.string());
}
}  // namespace quellbrook::loader_detail
