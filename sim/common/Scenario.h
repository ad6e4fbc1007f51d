#pragma once
// Scenario files: one action per line, '#' starts a comment. Each action prints one JSON line.
#include <cstdio>
#include <string>

#include "sim/common/Runtime.h"
#include "sim/common/SelfCheck.h"

namespace sim {

// A JSON object built field by field: {"action":"grant","skill":"OneHanded",...}.
class JsonLine {
 public:
  JsonLine& Str(const char* key, const std::string& value);
  JsonLine& Num(const char* key, double value);  // %.9g, enough for every float
  JsonLine& Int(const char* key, long long value);
  JsonLine& Bool(const char* key, bool value);
  JsonLine& Raw(const char* key, const std::string& json);
  std::string Text() const;  // the object, without a newline

 private:
  std::string m_body;
  void Key(const char* key);
};
std::string JsonEscape(const std::string& s);
std::string JsonNumber(double value);  // %.9g; nan and inf as strings
// Prints one line to stdout and flushes, so that it stays in order with the plugin's log echo.
void EmitLine(const std::string& json);

// Runs the actions of the file in order; returns false when the file can't be read or at the first
// action that is unknown or has a bad argument, which prints {"action":...,"error":...} and a line on
// standard error, and ends the scenario there.
bool RunScenario(const char* path, const Runtime& runtime, const CodeSnapshot& snapshot);

}  // namespace sim
