#pragma once

// The toolbox's log target in the tests: the shared recording log, read as
// (level, text) records.
#include <string>
#include <utility>
#include <vector>

#include "recording_log.h"

namespace toolbox_testing {

using TLogRecord = std::pair<int, std::string>;

class CToolboxLog : public testing_support::RecordingLog {
 public:
  // The records since the last clear().
  std::vector<TLogRecord> records() const {
    std::vector<TLogRecord> out;
    for (size_t i = m_from; i < lines().size(); ++i) out.emplace_back(levels()[i], lines()[i]);
    return out;
  }
  void clear() { m_from = lines().size(); }

 private:
  size_t m_from = 0;
};

}  // namespace toolbox_testing
