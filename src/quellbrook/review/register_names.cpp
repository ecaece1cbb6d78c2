// Differences named by a person (on the command line, from a list) matched to the
// spelling the register keeps: keys as the files spell them, rules by one of their
// columns, and, when nothing matches, what the last run does hold.

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "quellbrook/base/errors.h"
#include "quellbrook/base/json.h"
#include "quellbrook/base/text.h"
#include "quellbrook/report/report.h"
#include "quellbrook/review/register.h"
#include "quellbrook/rules/mapping.h"

namespace quellbrook {
namespace {

constexpr std::size_t NEAR_KEYS = 5;
constexpr double NEAR_SCORE = 0.6;

std::string json_text(const std::string& text) {
  std::string out;
  append_json_string(out, text);
  return out;
}

std::string listed(const std::vector<std::string>& texts) {
  std::string out;
  for (const std::string& text : texts) out += (out.empty() ? "" : ", ") + json_text(text);
  return out;
}

// "key "K" (field "F")", as explain_last_run names a difference.
std::string label_of(const DifferenceName& name) {
  std::string label = "key " + json_text(name.key);
  if (name.field) label += " (field " + json_text(*name.field) + ")";
  return label;
}

std::string folded(std::string_view text) { return case_fold(trim(text)); }

// A text as the person typed it, or without the apostrophe the reports' formula guard
// put in front of it.
std::vector<std::string> spellings(const std::string& text) {
  std::vector<std::string> out = {text};
  if (text.size() >= 2 && text[0] == '\'' && safe_tabular_text(text.substr(1)) == text) {
    out.push_back(text.substr(1));
  }
  return out;
}

[[noreturn]] void refuse(const DifferenceName& name, std::string detail) {
  MissingEntryError error("No difference with " + label_of(name) +
                          " in the last run of the register");
  error.set_detail(std::move(detail));
  throw error;
}

}  // namespace

std::vector<DifferenceName> spelled_as_registered(const Register& register_file,
                                                  const std::vector<DifferenceName>& names,
                                                  const Config* rules) {
  // The records of every run the register keeps: the last one and other jobs' ones.
  std::vector<const RunRecord*> records;
  if (register_file.last_run) {
    for (const RunRecord& record : register_file.last_run->records) records.push_back(&record);
  }
  for (const RegisterRun& run : register_file.other_runs) {
    for (const RunRecord& record : run.records) records.push_back(&record);
  }
  if (records.empty()) return names;
  // Each key once, in record order, with the fields it has.
  std::vector<std::string> keys;
  std::unordered_map<std::string, std::vector<std::string>> fields_of;
  std::unordered_map<std::string, std::vector<std::string>> by_folded;
  for (const RunRecord* record : records) {
    auto [at, added] = fields_of.try_emplace(record->key);
    if (added) {
      keys.push_back(record->key);
      by_folded[folded(record->key)].push_back(record->key);
    }
    if (std::find(at->second.begin(), at->second.end(), record->field) == at->second.end()) {
      at->second.push_back(record->field);
    }
  }

  std::vector<DifferenceName> out;
  out.reserve(names.size());
  for (const DifferenceName& name : names) {
    DifferenceName spelled = name;
    // The keys the name stands for as written (or through the formula guard): those
    // explain_last_run finds itself, and decides between.
    std::vector<std::string> as_written;
    for (const std::string& spelling : spellings(name.key)) {
      if (fields_of.count(spelling) > 0) as_written.push_back(spelling);
    }
    if (as_written.empty()) {
      // Else the one key it folds alike with.
      for (const std::string& spelling : spellings(name.key)) {
        auto alike = by_folded.find(folded(spelling));
        if (alike == by_folded.end()) continue;
        if (alike->second.size() > 1) {
          refuse(name, "Keys of the last run that differ only in letter case: " +
                           listed(alike->second) + "; give one as it is written there.");
        }
        spelled.key = alike->second.front();
        as_written.push_back(spelled.key);
        break;
      }
    }
    if (as_written.empty()) {
      // The keys most like it, by the similarity the column analysis uses.
      const std::u32string wanted = to_utf32(folded(name.key));
      std::vector<std::pair<double, std::string>> scored;
      for (const std::string& candidate : keys) {
        double score = similarity_ratio(wanted, to_utf32(folded(candidate)));
        if (score >= NEAR_SCORE) scored.emplace_back(score, candidate);
      }
      std::stable_sort(scored.begin(), scored.end(),
                       [](const auto& a, const auto& b) { return a.first > b.first; });
      std::vector<std::string> near;
      for (std::size_t i = 0; i < scored.size() && i < NEAR_KEYS; ++i) {
        near.push_back(scored[i].second);
      }
      refuse(name, near.empty() ? "The last run has " + std::to_string(keys.size()) +
                                      " keys with differences; none is like it."
                                : "Keys of the last run like it: " + listed(near));
    }

    if (name.field) {
      // The fields of the keys the name stands for.
      std::vector<std::string> fields;
      for (const std::string& key : as_written) {
        for (const std::string& field : fields_of[key]) {
          if (std::find(fields.begin(), fields.end(), field) == fields.end())
            fields.push_back(field);
        }
      }
      auto has = [&fields](const std::string& field) {
        return std::find(fields.begin(), fields.end(), field) != fields.end();
      };
      bool found = false;
      for (const std::string& spelling : spellings(*name.field)) found = found || has(spelling);
      // A rule named in other letter case, or by one of its columns.
      for (const std::string& candidate : fields) {
        if (!found && folded(candidate) == folded(*name.field)) {
          spelled.field = candidate;
          found = true;
        }
      }
      if (!found && rules) {
        for (const std::vector<ColumnRule>* list : {&rules->keys, &rules->fields}) {
          for (const ColumnRule& rule : *list) {
            const bool column = folded(rule.left) == folded(*name.field) ||
                                folded(rule.right) == folded(*name.field);
            if (!found && column && has(rule.name)) {
              spelled.field = rule.name;
              found = true;
            }
          }
        }
      }
      if (!found) {
        std::vector<std::string> shown;
        for (const std::string& candidate : fields) {
          shown.push_back(candidate.empty() ? "(none: the key is missing or repeated)" : candidate);
        }
        refuse(name, "Fields of key " + json_text(as_written.front()) +
                         " in the last run: " + listed(shown) +
                         (rules ? ""
                                : "; --rules with the run's used_config.json also takes a "
                                  "rule's column"));
      }
    }
    out.push_back(std::move(spelled));
  }
  return out;
}

}  // namespace quellbrook
