/*
 * Runs a shell command through popen with standard error merged into the captured output, and
 * builds on that to register or unregister a module with comreg and to list the dynamic symbols a
 * module defines with nm.
 */
#include "module_support.h"

#include <stdio.h>
#include <sys/wait.h>

#include <sstream>

namespace test {

Outcome Shell(const std::string& command) {
  Outcome outcome{-1, {}};
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return outcome;
  char buffer[256];
  while (fgets(buffer, sizeof buffer, pipe)) outcome.output += buffer;
  const int status = pclose(pipe);
  // A command ended by a signal reports -1, as does a pipe that never opened.
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

Outcome Register(const std::string& module) { return Shell(COMREG_PATH " " + module); }

Outcome Unregister(const std::string& module) { return Shell(COMREG_PATH " -u " + module); }

std::set<std::string> DefinedExports(const std::string& module) {
  std::istringstream lines(Shell(std::string(NM_PATH) + " -D --defined-only " + module).output);
  std::set<std::string> names;
  // Reads three tokens at a time, matching nm's lines of address, type letter and name.
  for (std::string address, kind, name; lines >> address >> kind >> name;) names.insert(name);
  return names;
}

}  // namespace test
