/*
 * Turns the medians and errors in a Results, an optional memory figure and the enumeration counts
 * into a plain text report on the stream it is given. printSummary prints the table first, then
 * the memory and enumeration paragraphs when there is data for them, and last the goals. Times
 * arrive in microseconds, and a negative one means that nothing was measured; format and ratio
 * turn that into "-", so callers can pass medians on unchecked. Nothing is kept between calls.
 */
#include "summary.h"

#include <cstdio>
#include <string>
#include <vector>

#include "operations.h"
#include "stack_names.h"

namespace bench {
namespace {

// One row of an operation's block; mark is the letter that the table heading and the ratio columns
// refer to.
struct StackRow {
  const char* name;
  const char* mark;
};

// (c) and (d) are the references every ratio is taken to.
const StackRow kStacks[] = {
    {kSoftHsm, "(c)"}, {kP11Kit, "(d)"}, {kVexorTls, "(a)"}, {kVexorU2fHid, "(b)"}, {kVexorHid, "(b)"}};
// Printing order of the table. The entries must equal the benchmark names before the slash, device
// count included, since results are looked up by them; an operation missing here is not printed
// even if it ran.
const char* const kOperations[] = {kSign,
                                   kFind,
                                   kGetCertificate,
                                   kRandom,
                                   kEncrypt,
                                   kEncryptParts,
                                   "init_finalize_1",
                                   "init_finalize_4",
                                   "init_finalize_8",
                                   "init_finalize_16",
                                   "init_finalize_32"};

// Heading of an operation's block; a name it does not recognise is returned unchanged.
std::string title(const std::string& operation) {
  if (operation == kSign) return "C_SignInit + C_Sign, ECDSA P-256";
  if (operation == kFind) return "C_FindObjectsInit + C_FindObjects + C_FindObjectsFinal";
  if (operation == kGetCertificate) return "C_GetAttributeValue, certificate value";
  if (operation == kRandom) return "C_GenerateRandom, 1 MiB";
  if (operation == kEncrypt) return "C_EncryptInit + C_Encrypt, AES-ECB, 64 KiB";
  if (operation == kEncryptParts) return "C_EncryptInit + C_EncryptUpdate (1 KiB each) + C_EncryptFinal, AES-ECB, 64 KiB";
  // A prefix test: "init_finalize_8" leaves "8" and gives "8 devices", while "init_finalize_1"
  // gives "1 device".
  if (operation.rfind(kInitFinalize, 0) == 0) {
    const std::string devices = operation.substr(std::string(kInitFinalize).size());
    return "C_Initialize + C_Finalize, " + devices + (devices == "1" ? " device" : " devices") +
           " (C_Initialize alone in the last column)";
  }
  return operation;
}

// The pattern must take exactly one double. Text beyond 31 characters is cut.
std::string format(const char* pattern, double value) {
  if (value < 0) return "-";
  char text[32];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

// A zero reference gives "-" as well, which avoids dividing by it: ratio(30, 20) is "1.50",
// ratio(30, 0) is "-".
std::string ratio(double value, double reference) {
  return value < 0 || reference <= 0 ? "-" : format("%.2f", value / reference);
}

void printTable(std::ostream& out, const Results& results) {
  char line[160];
  std::snprintf(line, sizeof line, "%-22s %14s %14s %14s %16s\n", "", "median us", "ratio to (d)", "ratio to (c)",
                "initialize us");
  out << "Median microseconds per call; ratios to p11-kit's remoting (d) and to SoftHSM2 loaded directly (c)\n\n"
      << line;
  for (const std::string operation : kOperations) {
    bool any = false;
    // An operation that no stack ran gets no heading, so a partial run prints a shorter table.
    for (const StackRow& stack : kStacks) any = any || results.ran(operation, stack.name);
    if (!any) continue;
    out << title(operation) << "\n";
    // Both references are read once per operation. If one has no median, its ratio column shows
    // "-" while the medians still print.
    const double direct = results.median(operation, kSoftHsm);
    const double remoting = results.median(operation, kP11Kit);
    for (const StackRow& stack : kStacks) {
      if (!results.ran(operation, stack.name)) continue;
      const std::string label = std::string("  ") + stack.mark + " " + stack.name;
      const std::string error = results.error(operation, stack.name);
      // A failed benchmark has its reason in place of figures. It goes straight to the stream, so
      // the size of line does not cut it.
      if (!error.empty()) {
        out << label << "  failed: " << error << "\n";
        continue;
      }
      const double median = results.median(operation, stack.name);
      const double initialize = results.initializeMedian(operation, stack.name);
      std::snprintf(line, sizeof line, "%-22s %14s %14s %14s %16s\n", label.c_str(), format("%.1f", median).c_str(),
                    ratio(median, remoting).c_str(), ratio(median, direct).c_str(), format("%.1f", initialize).c_str());
      out << line;
    }
  }
}

// One line of the goals list; met counts only when figure is not empty.
struct Goal {
  std::string what;
  std::string figure;  // empty: not measured in this run
  bool met;
};

void printGoal(std::ostream& out, const Goal& goal) {
  const char* verdict = goal.figure.empty() ? "not measured" : goal.met ? "met" : "NOT MET";
  out << "  [" << verdict << "] " << goal.what;
  if (!goal.figure.empty()) out << ": " << goal.figure;
  out << "\n";
}

// Builds the whole list on every run; a goal without data stays in it with an empty figure, so it
// shows as not measured instead of vanishing.
std::vector<Goal> goals(const Results& results, const std::optional<PeakMemory>& memory,
                        const std::vector<EnumerationCount>& enumerations) {
  std::vector<Goal> out;
  for (const char* operation : {kSign, kFind}) {
    const double tls = results.median(operation, kVexorTls);
    const double remoting = results.median(operation, kP11Kit);
    // The same condition under which ratio gives a number, so "-" never becomes a figure. The
    // verdict compares the medians themselves, not the rounded text: 100.4 against 100.0 prints
    // 1.00 and is still not met.
    const bool known = tls >= 0 && remoting > 0;
    out.push_back({std::string("libvexor over TLS per call at most p11-kit's remoting (ratio <= 1.0), ") + operation,
                   known ? ratio(tls, remoting) : "", known && tls <= remoting});
  }
  // Judges C_Initialize alone, without C_Finalize. The limit is in microseconds: 12345 prints as
  // "12.3 ms" and is below 50000.
  const double initialize = results.initializeMedian(std::string(kInitFinalize) + "8", kVexorU2fHid);
  out.push_back({"C_Initialize with 8 U2FHID devices under 50 ms",
                 initialize >= 0 ? format("%.1f ms", initialize / 1000) : "", initialize >= 0 && initialize < 50000});
  Goal enumerate{"at most 2 device enumerations in one C_Initialize with 16 U2FHID devices", "", false};
  // Only the entry for 16 devices counts; with several of them the last one decides.
  for (const EnumerationCount& count : enumerations) {
    if (count.devices != 16) continue;
    enumerate.figure = std::to_string(count.perInitialize);
    enumerate.met = count.perInitialize <= 2;
  }
  out.push_back(enumerate);
  const double random = results.median(kRandom, kVexorTls);
  out.push_back({"1 MiB of random numbers over TLS under 100 ms", random >= 0 ? format("%.1f ms", random / 1000) : "",
                 random >= 0 && random < 100000});
  // Compared in KiB and shown in MiB: 3584 KiB prints as "3.50 MiB" and is under the limit of
  // 4096.
  if (memory) {
    out.push_back({"extra resident memory with 8 devices under 4 MiB", format("%.2f MiB", memory->extraKib() / 1024.0),
                   memory->extraKib() < 4 * 1024});
  } else {
    out.push_back({"extra resident memory with 8 devices under 4 MiB", "", false});
  }
  return out;
}

}  // namespace

void printSummary(std::ostream& out, const Results& results, const std::optional<PeakMemory>& memory,
                  const std::vector<EnumerationCount>& enumerations) {
  out << "\n";
  printTable(out, results);
  if (memory) {
    char line[200];
    std::snprintf(line, sizeof line,
                  "\nPeak resident memory (VmHWM): %ld KiB without libvexor, %ld KiB with it and %ld devices "
                  "initialised: %ld KiB more\n",
                  memory->withoutModuleKib, memory->withModuleKib, memory->tokens, memory->extraKib());
    out << line;
  }
  if (!enumerations.empty()) {
    out << "\nDevice enumerations (hid_enumerate) in one C_Initialize of libvexor, U2FHID:";
    for (const EnumerationCount& count : enumerations)
      out << " " << count.devices << (count.devices == 1 ? " device " : " devices ") << count.perInitialize << ";";
    out << "\n";
  }
  out << "\nGoals\n";
  for (const Goal& goal : goals(results, memory, enumerations)) printGoal(out, goal);
}

}  // namespace bench
