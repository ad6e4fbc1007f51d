/*
 * Plays a scenario file against the simulated game, one action per line, and prints a JSON line
 * for each action it runs. RunScenario splits the line into words, looks the first one up in
 * kActions and passes the action a Ctx with the arguments, the output line and an error text. The
 * action checks its arguments through helpers such as Skill, Arg and Whole, then adds fields to
 * the output; returning false ends the scenario. Game state, held file handles and unwritten text
 * carry over between lines, so their order matters.
 */
#include "sim/common/Scenario.h"

#include <windows.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <strings.h>
#include <vector>

#include "sim/common/GameData.h"
#include "sim/common/GameSettings.h"
#include "sim/host/SkseLoader.h"

namespace sim {

// --- JSON ------------------------------------------------------------------------------------

std::string JsonEscape(const std::string& s) {
  std::string o;
  for (char c : s) {
    switch (c) {
      case '"': o += "\\\""; break;
      case '\\': o += "\\\\"; break;
      case '\n': o += "\\n"; break;
      case '\r': o += "\\r"; break;
      case '\t': o += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char b[8];
          std::snprintf(b, sizeof b, "\\u%04x", c);
          o += b;
        } else {
          o += c;
        }
    }
  }
  return o;
}

// An empty body marks the first field, which takes no comma. The key is not escaped, so it has to
// be a plain literal.
void JsonLine::Key(const char* key) {
  if (!m_body.empty()) m_body += ',';
  m_body += '"';
  m_body += key;
  m_body += "\":";
}
JsonLine& JsonLine::Str(const char* key, const std::string& value) {
  Key(key);
  m_body += '"' + JsonEscape(value) + '"';
  return *this;
}
// JSON has no notation for NaN or infinity, so these become strings. Nine significant digits are
// enough to tell two different floats apart: the float nearest 0.1 prints as 0.100000001.
std::string JsonNumber(double value) {
  if (std::isnan(value)) return "\"nan\"";
  if (std::isinf(value)) return value > 0 ? "\"inf\"" : "\"-inf\"";
  char b[40];
  std::snprintf(b, sizeof b, "%.9g", value);
  return b;
}
JsonLine& JsonLine::Num(const char* key, double value) {
  Key(key);
  m_body += JsonNumber(value);
  return *this;
}
JsonLine& JsonLine::Int(const char* key, long long value) {
  Key(key);
  m_body += std::to_string(value);
  return *this;
}
JsonLine& JsonLine::Bool(const char* key, bool value) {
  Key(key);
  m_body += value ? "true" : "false";
  return *this;
}
// The text goes in unchecked and must be complete JSON by itself, such as another line's Text() or
// "null".
JsonLine& JsonLine::Raw(const char* key, const std::string& json) {
  Key(key);
  m_body += json;
  return *this;
}
std::string JsonLine::Text() const { return '{' + m_body + '}'; }

// Flushed line by line, so what has been printed survives if a later action brings the process
// down.
void EmitLine(const std::string& json) {
  std::fputs(json.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// --- actions -----------------------------------------------------------------------------------

namespace {

// More whole-level raises than any skill has levels.
constexpr long long kMaxRaise = 1000;

// Made anew for each scenario line, so fields and errors don't leak from one action into the next.
// The runtime and the snapshot are borrowed from RunScenario's caller.
struct Ctx {
  const Runtime& rt;
  const CodeSnapshot& snapshot;
  std::vector<std::string> args;  // args[0] is the action
  JsonLine out;
  std::string error;
};

// A finite number: "nan" and "inf" would only carry into the game state as nonsense.
bool Number(const std::string& s, double* v) {
  char* end = nullptr;
  *v = std::strtod(s.c_str(), &end);
  // end stands at the first character strtod could not use, so "12x" is refused. Empty text needs
  // its own test, because there end meets the terminator at once.
  return !s.empty() && *end == '\0' && std::isfinite(*v);
}

// Writes the skill into the output as it parses it, so a line that fails on a later argument still
// shows which one was meant. An id without a skill name is reported as a number.
bool Skill(Ctx& c, std::size_t i, uint32_t* id) {
  if (c.args.size() <= i || !ParseSkill(c.args[i].c_str(), id)) {
    c.error = "bad skill";
    return false;
  }
  if (const char* name = SkillName(*id)) c.out.Str("skill", name);
  else c.out.Int("skill", *id);
  return true;
}

// An absent argument sets an error unless it is optional; a malformed one does so in both cases.
// Callers with default values test the argument count first and skip the call, as SetSkillAction
// does.
bool Arg(Ctx& c, std::size_t i, double* v, bool optional = false) {
  if (c.args.size() <= i) {
    if (!optional) c.error = "missing argument";
    return false;
  }
  if (!Number(c.args[i], v)) {
    c.error = "bad number '" + c.args[i] + "'";
    return false;
  }
  return true;
}

// A whole number within [low, high]: the game takes counts and ids as integers of a fixed width,
// and a value outside the range would wrap around into a huge count or a wrong id.
bool Whole(Ctx& c, std::size_t i, long long low, long long high, long long* v) {
  double d;
  if (!Arg(c, i, &d)) return false;
  // The range is tested on the double, before the cast, because converting a value that long long
  // can't hold is undefined. "1e3" passes as 1000, while "2.5" is refused.
  if (d != std::floor(d) || d < static_cast<double>(low) || d > static_cast<double>(high)) {
    c.error = "'" + c.args[i] + "' is not a whole number from " + std::to_string(low) + " to " + std::to_string(high);
    return false;
  }
  *v = static_cast<long long>(d);
  return true;
}

// An id without a skill name has a base value but no progress or threshold to report, so those two
// fields are left out.
void SkillFields(JsonLine& j, uint32_t id) {
  j.Num("base", Game().base[id]);
  if (SkillName(id)) j.Num("progress", SkillProgress(id)).Num("threshold", SkillThreshold(id));
}

// Tests the collection pointer first, since FindGameSetting works on the table directly and would
// still find the record after no-settings.
std::string SettingValue(const char* name) {
  GameSetting* s = sim_g_gameSettingCollection ? FindGameSetting(name) : nullptr;
  if (!s) return "null";
  return IsIntSetting(s) ? std::to_string(s->value.i) : JsonNumber(s->value.f);
}

// Returns false so that an action can set the error and leave in one statement.
bool Unsupported(Ctx& c) {
  c.error = std::string("unsupported in runtime ") + c.rt.name;
  return false;
}

bool SetSkillAction(Ctx& c) {
  uint32_t id;
  // These defaults stand when the line ends early: a base of 20 alone hands SetSkill 20, 0 and -1.
  // The fields printed afterwards are read back from the game, not echoed from the line.
  double base, progress = 0.0, threshold = -1.0;
  if (!Skill(c, 1, &id) || !Arg(c, 2, &base)) return false;
  if (c.args.size() > 3 && !Arg(c, 3, &progress)) return false;
  if (c.args.size() > 4 && !Arg(c, 4, &threshold)) return false;
  SetSkill(id, static_cast<float>(base), static_cast<float>(progress), static_cast<float>(threshold));
  SkillFields(c.out, id);
  return true;
}

bool SetModifierAction(Ctx& c) {
  uint32_t id;
  double v;
  if (!Skill(c, 1, &id) || !Arg(c, 2, &v)) return false;
  Game().modifier[id] = static_cast<float>(v);
  c.out.Num("modifier", v);
  return true;
}

bool SetLevelAction(Ctx& c) {
  double v;
  if (!Arg(c, 1, &v)) return false;
  // 65535 is the largest value uint16_t holds, so the cast below can't wrap. It does cut
  // fractions: 10.7 sets level 10, and the output shows the stored 10.
  if (v < 0 || v > 65535) {
    c.error = "level out of range";
    return false;
  }
  Game().level = static_cast<uint16_t>(v);
  c.out.Int("level", Game().level);
  return true;
}

bool SetSettingAction(Ctx& c) {
  if (c.args.size() < 3) {
    c.error = "missing argument";
    return false;
  }
  // Written before the attempt, so the error line names the setting too.
  c.out.Str("name", c.args[1]);
  if (!sim_g_gameSettingCollection || !SetGameSetting(c.args[1].c_str(), c.args[2].c_str())) {
    c.error = "unknown setting or bad value";
    return false;
  }
  // Read back from the record, so the output shows what was stored: "0x10" given to an integer
  // setting is reported as 16.
  c.out.Raw("value", SettingValue(c.args[1].c_str()));
  return true;
}

// An unknown setting is no error here: its value is reported as null and the scenario goes on.
bool GetSettingAction(Ctx& c) {
  if (c.args.size() < 2) {
    c.error = "missing argument";
    return false;
  }
  c.out.Str("name", c.args[1]).Raw("value", SettingValue(c.args[1].c_str()));
  return true;
}

// Clears the pointer and leaves the records as they are. From here on set-setting fails and
// get-setting reports null, and no action in this file restores the pointer.
bool NoSettingsAction(Ctx& c) {
  sim_g_gameSettingCollection = nullptr;
  c.out.Bool("available", false);
  return true;
}

bool GrantAction(Ctx& c) {
  uint32_t id;
  double amount;
  if (!c.rt.actions.grant) return Unsupported(c);
  if (!Skill(c, 1, &id) || !Arg(c, 2, &amount)) return false;
  // Cleared right before the call and compared right after it, so the expectation covers this
  // action's grants and not those of earlier lines.
  ClearGrantCalls();
  c.rt.actions.grant(id, static_cast<float>(amount));
  // For a skill one call, with the arguments the game passed, whatever the plugin does with the
  // amount.
  std::vector<GrantArguments> want;
  // An id without a skill name leaves the list empty, which means that no grant call is expected.
  if (SkillName(id)) want.push_back(kGrantArguments);
  ExpectGrantCalls("grant", want);
  c.out.Num("amount", amount);
  SkillFields(c.out, id);
  c.out.Num("experience", CharacterExperience());
  return true;
}

bool RaiseAction(Ctx& c) {
  uint32_t id;
  long long count;
  if (!c.rt.actions.raise) return Unsupported(c);
  if (!Skill(c, 1, &id) || !Whole(c, 2, 0, kMaxRaise, &count)) return false;
  ClearGrantCalls();
  c.rt.actions.raise(id, static_cast<uint32_t>(count));
  // The game's whole-level raise grants once per level (at least one), with nothing but the flag
  // that more levels follow.
  std::vector<GrantArguments> want;
  // A count of 0 still expects one grant. A count of 3 expects three, with the last member true,
  // true and false, as the final level has none after it.
  const long long levels = count > 0 ? count : 1;
  for (long long i = 0; SkillName(id) && i < levels; ++i) want.push_back({0, 0, 0, i + 1 < levels});
  ExpectGrantCalls("raise", want);
  c.out.Int("count", count);
  SkillFields(c.out, id);
  c.out.Num("experience", CharacterExperience());
  return true;
}

// Shared by level-up and state, so both report these values under the same keys.
void AttributeFields(JsonLine& j) {
  j.Int("level", Game().level).Int("perks", PerkCount()).Num("health", Game().base[kHealth])
      .Num("magicka", Game().base[kMagicka]).Num("stamina", Game().base[kStamina])
      .Num("carryWeight", Game().base[kCarryWeight]);
}

bool LevelUpAction(Ctx& c) {
  if (!c.rt.actions.perkChange || !c.rt.actions.improveAttribute) return Unsupported(c);
  if (c.args.size() < 2) {
    c.error = "missing attribute";
    return false;
  }
  const std::string& a = c.args[1];
  uint32_t attribute;
  long long raw;
  // The three names are tried first, in either letter case; other text must be a whole number that
  // fits the actor value table. A misspelt name therefore ends with Whole's message about the
  // number.
  if (strcasecmp(a.c_str(), "health") == 0) attribute = kHealth;
  else if (strcasecmp(a.c_str(), "magicka") == 0) attribute = kMagicka;
  else if (strcasecmp(a.c_str(), "stamina") == 0) attribute = kStamina;
  else if (Whole(c, 1, 0, kActorValueTableSize - 1, &raw)) attribute = static_cast<uint32_t>(raw);
  else return false;
  c.out.Str("attribute", a);
  // The attribute is settled by now, so a bad line has changed nothing. The level and the perk
  // come before the attribute step, and the fields below show the state after all three.
  ++Game().level;
  c.rt.actions.perkChange(1);
  uint64_t result = c.rt.actions.improveAttribute(attribute);
  c.out.Int("result", static_cast<long long>(result));
  AttributeFields(c.out);
  c.out.Raw("iAVDhmsLevelUp", SettingValue("iAVDhmsLevelUp"))
      .Raw("fLevelUpCarryWeightMod", SettingValue("fLevelUpCarryWeightMod"));
  return true;
}

bool SetPerksAction(Ctx& c) {
  double n;
  if (!Arg(c, 1, &n)) return false;
  // 255 is the largest count uint8_t holds, so the cast can't wrap; a fraction is cut. PerkCount()
  // is assignable, so this writes the game's own count.
  if (n < 0 || n > 255) {
    c.error = "perk count out of range";
    return false;
  }
  PerkCount() = static_cast<uint8_t>(n);
  c.out.Int("perks", PerkCount());
  return true;
}

bool PerkChangeAction(Ctx& c) {
  long long n;
  if (!c.rt.actions.perkChange) return Unsupported(c);
  // The game adds the change as a signed byte.
  if (!Whole(c, 1, -128, 127, &n)) return false;
  c.rt.actions.perkChange(static_cast<int32_t>(n));
  c.out.Int("change", n).Int("perks", PerkCount());
  return true;
}

// Serves both "current" and "effective", which differ just in the runtime function passed in; a
// null pointer means the runtime doesn't offer it.
bool ReadAction(Ctx& c, float (*read)(uint32_t)) {
  uint32_t id;
  if (!read) return Unsupported(c);
  if (!Skill(c, 1, &id)) return false;
  c.out.Num("value", read(id));
  return true;
}

bool EnchantCostAction(Ctx& c) {
  double base, skill;
  if (!c.rt.actions.enchantCost) return Unsupported(c);
  if (!Arg(c, 1, &base) || !Arg(c, 2, &skill)) return false;
  // base and skill are shown as typed, while the game function receives them narrowed to float, so
  // the last digits of the value can differ from a calculation in double.
  c.out.Num("base", base).Num("skill", skill)
      .Num("value", c.rt.actions.enchantCost(static_cast<float>(base), static_cast<float>(skill)));
  return true;
}

bool TestAction(Ctx& c, bool (*test)(uint32_t)) {
  uint32_t id;
  if (!test) return Unsupported(c);
  if (!Skill(c, 1, &id)) return false;
  c.out.Bool("value", test(id));
  return true;
}

bool MakeLegendaryAction(Ctx& c) {
  uint32_t id;
  if (!c.rt.actions.makeLegendary) return Unsupported(c);
  if (!Skill(c, 1, &id)) return false;
  // A refused attempt is a valid outcome: it is reported as done false, and the scenario goes on
  // with the fields showing the state that resulted.
  bool done = c.rt.actions.makeLegendary(id);
  c.out.Bool("done", done);
  SkillFields(c.out, id);
  // The subtraction is unsigned, so an id below kFirstSkill wraps to a huge index and the single
  // comparison below rejects ids on both sides of the skill range.
  uint32_t index = id - kFirstSkill;
  if (index < kSkillCount) c.out.Int("legendary", Game().legendaryCount[index]);
  c.out.Raw("fLegendarySkillResetValue", SettingValue("fLegendarySkillResetValue"));
  return true;
}

bool StateAction(Ctx& c) {
  AttributeFields(c.out);
  c.out.Num("experience", CharacterExperience());
  std::string skills = "{";
  // kSkillNames counts from 0, while skill ids start at kFirstSkill, hence the offset for the
  // fields and none for the name.
  for (uint32_t i = 0; i < kSkillCount; ++i) {
    JsonLine s;
    SkillFields(s, kFirstSkill + i);
    skills += std::string(i ? "," : "") + '"' + kSkillNames[i] + "\":" + s.Text();
  }
  c.out.Raw("skills", skills + "}");
  return true;
}

bool CodeUnchangedAction(Ctx& c) {
  const uint8_t* first = nullptr;
  // Changed code is a result, not a failure: value turns false and the scenario goes on. The
  // address of the first difference is printed when there is one.
  std::size_t n = c.snapshot.Differences(&first);
  c.out.Bool("value", n == 0).Int("differences", static_cast<long long>(n));
  if (n) {
    char b[32];
    std::snprintf(b, sizeof b, "%p", static_cast<const void*>(first));
    c.out.Str("first", b);
  }
  return true;
}

// --- the player between two sessions of play: settings files and saved games ----------------------

// A file of the plugin's folder, named without any folder of its own.
bool PluginFile(Ctx& c, std::size_t i, std::string* path) {
  if (c.args.size() <= i) {
    c.error = "missing file name";
    return false;
  }
  const std::string& name = c.args[i];
  // Separators, drive colons and the two dot names are refused, so the path stays directly inside
  // the plugin folder. That path is also the key of the held and unwritten files, so actions on
  // one file must spell its name alike, letter case included.
  if (name.empty() || name.find_first_of("\\/:") != std::string::npos || name == "." || name == "..") {
    c.error = "'" + name + "' is not a file name of the plugin folder";
    return false;
  }
  *path = skse::ProgramFolder() + "\\Data\\SKSE\\Plugins\\" + name;
  c.out.Str("file", name);
  return true;
}

// The bytes of a file beside the scenario's working folder.
bool SourceBytes(Ctx& c, std::size_t i, std::string* bytes) {
  if (c.args.size() <= i) {
    c.error = "missing source file";
    return false;
  }
  // Binary mode keeps line ends as they are, so the bytes written later equal those of the source
  // file.
  std::ifstream in(skse::Wide(c.args[i]).c_str(), std::ios::binary);
  if (!in) {
    c.error = "can't read '" + c.args[i] + "'";
    return false;
  }
  std::stringstream s;
  s << in.rdbuf();
  *bytes = s.str();
  c.out.Int("bytes", static_cast<long long>(bytes->size()));
  return true;
}

// Nothing to write counts as success without a call, and a write that stores fewer bytes than
// asked counts as failure.
bool WriteAll(HANDLE file, const char* data, std::size_t size) {
  DWORD written = 0;
  return size == 0 || (WriteFile(file, data, static_cast<DWORD>(size), &written, nullptr) && written == size);
}

// Files held open by the scenario (a half-written file, a lock) until it lets go or the game ends.
std::map<std::string, HANDLE> g_heldFiles;
// What a half-written file still lacks.
std::map<std::string, std::string> g_unwritten;

// Takes over the handle from an open that the caller has just made, so GetLastError still belongs
// to that open. Callers first check that the path is not held, because storing a second handle
// would lose the first.
bool Hold(Ctx& c, const std::string& path, HANDLE file) {
  if (file == INVALID_HANDLE_VALUE) {
    c.error = "can't open the file (error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  g_heldFiles[path] = file;
  return true;
}

// Gives the handle back and forgets the path, so closing it is now the caller's duty. A path that
// isn't held gives INVALID_HANDLE_VALUE with the error set.
HANDLE Release(Ctx& c, const std::string& path) {
  auto it = g_heldFiles.find(path);
  if (it == g_heldFiles.end()) {
    c.error = "the file is not held";
    return INVALID_HANDLE_VALUE;
  }
  HANDLE file = it->second;
  g_heldFiles.erase(it);
  return file;
}

// As a text editor saves: the new text beside the old file, then put in its place in one step.
bool ReplaceFileAction(Ctx& c) {
  std::string path, bytes;
  if (!PluginFile(c, 1, &path) || !SourceBytes(c, 2, &bytes)) return false;
  // Beside the target, the temporary file is on the same volume, so the move is a rename rather
  // than a copy.
  const std::string temporary = path + ".saving";
  HANDLE file =
      CreateFileW(skse::Wide(temporary).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  const bool written = file != INVALID_HANDLE_VALUE && WriteAll(file, bytes.data(), bytes.size());
  // Closed before the move: the file was opened with share mode 0, so the open handle would block
  // its own renaming.
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  if (!written || !MoveFileExW(skse::Wide(temporary).c_str(), skse::Wide(path).c_str(), MOVEFILE_REPLACE_EXISTING)) {
    DeleteFileW(skse::Wide(temporary).c_str());
    c.error = "can't replace the file (error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  return true;
}

// An editor or a copy caught in the middle: the first half of the new text is in the file, which
// its writer still holds open (others may read it) until finish-write.
bool HalfWriteAction(Ctx& c) {
  std::string path, bytes;
  if (!PluginFile(c, 1, &path) || !SourceBytes(c, 2, &bytes)) return false;
  // A second open would fail with a sharing violation anyway; this test gives the scenario the
  // plainer reason.
  if (g_heldFiles.count(path)) {
    c.error = "the file is held already";
    return false;
  }
  HANDLE file = CreateFileW(skse::Wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (!Hold(c, path, file)) return false;
  // Integer division leaves the odd byte for later: of 7 bytes, 3 are written now and 4 by
  // finish-write.
  const std::size_t half = bytes.size() / 2;
  c.out.Int("written", static_cast<long long>(half));
  if (!WriteAll(file, bytes.data(), half)) {
    c.error = "can't write the file";
    return false;
  }
  FlushFileBuffers(file);
  // This entry marks the held file as half-written: finish-write demands it, and unlock-file
  // refuses a file that has it.
  g_unwritten[path] = bytes.substr(half);
  return true;
}

bool FinishWriteAction(Ctx& c) {
  std::string path;
  if (!PluginFile(c, 1, &path)) return false;
  auto rest = g_unwritten.find(path);
  if (rest == g_unwritten.end()) {
    c.error = "the file is not being written";
    return false;
  }
  // The handle is there, because half-write stores it before the unwritten rest and unlock-file
  // leaves such files alone. Its position is still at the end of the first half, so the rest
  // follows on directly.
  HANDLE file = Release(c, path);
  const bool written = WriteAll(file, rest->second.data(), rest->second.size());
  c.out.Int("written", static_cast<long long>(rest->second.size()));
  // Erased after its last use, since erasing invalidates the iterator. The handle is closed even
  // when the write failed.
  g_unwritten.erase(rest);
  CloseHandle(file);
  if (!written) c.error = "can't write the file";
  return written;
}

// Another program holds the file open and lets nobody else in.
bool LockFileAction(Ctx& c) {
  std::string path;
  if (!PluginFile(c, 1, &path)) return false;
  if (g_heldFiles.count(path)) {
    c.error = "the file is held already";
    return false;
  }
  // Share mode 0 makes other opens fail until unlock-file. OPEN_EXISTING turns a missing file into
  // an error instead of creating an empty one.
  return Hold(c, path,
              CreateFileW(skse::Wide(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

bool UnlockFileAction(Ctx& c) {
  std::string path;
  if (!PluginFile(c, 1, &path)) return false;
  // Closing the handle here would leave an unwritten rest that finish-write could no longer store.
  if (g_unwritten.count(path)) {
    c.error = "the file is being written: finish-write it";
    return false;
  }
  HANDLE file = Release(c, path);
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file);
  return true;
}

bool DeleteFileAction(Ctx& c) {
  std::string path;
  if (!PluginFile(c, 1, &path)) return false;
  // A missing file is an error. So is a file held by this scenario, as neither way of holding one
  // grants delete sharing.
  if (!DeleteFileW(skse::Wide(path).c_str())) {
    c.error = "can't delete the file (error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  return true;
}

// A folder where a settings file should be: something is there that can't be read as a file.
bool MakeFolderAction(Ctx& c) {
  std::string path;
  if (!PluginFile(c, 1, &path)) return false;
  // Fails when something of that name exists already, so a scenario has to delete the settings
  // file first.
  if (!CreateDirectoryW(skse::Wide(path).c_str(), nullptr)) {
    c.error = "can't create the folder (error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  return true;
}

// Loading a saved game: the host's message before the game reads the save, then the one after.
bool LoadGameAction(Ctx& c) {
  // Static, so the name sent with the message stays valid after the action returns. Arguments are
  // split at white space, so a name from the scenario is a single word, and the length passed
  // leaves out the terminator.
  static std::string save;
  save = c.args.size() > 1 ? c.args[1] : "Save 1";
  c.out.Str("save", save);
  const uint32_t reached = skse::Dispatch(skse::kPreLoadGame, const_cast<char*>(save.c_str()),
                                          static_cast<uint32_t>(save.size()));
  // The second message carries the address of this flag with length 1. The listener count in the
  // output comes from the first message.
  static bool loaded = true;
  skse::Dispatch(skse::kPostLoadGame, &loaded, 1);
  c.out.Int("listeners", reached);
  return true;
}

bool NewGameAction(Ctx& c) {
  c.out.Int("listeners", skse::Dispatch(skse::kNewGame, nullptr, 0));
  return true;
}

// An export of the loaded plugin without arguments or result, called as another loader calls it.
bool CallExportAction(Ctx& c) {
  if (c.args.size() < 2) {
    c.error = "missing export name";
    return false;
  }
  c.out.Str("name", c.args[1]);
  // Finds the module if it is loaded already and doesn't load it. A missing module or export is
  // reported as found false, without stopping the scenario. The cast can't check the signature, so
  // the export named must take nothing and return nothing.
  HMODULE plugin = GetModuleHandleA(c.rt.pluginFile);
  auto call = plugin ? reinterpret_cast<void (*)()>(reinterpret_cast<void*>(GetProcAddress(plugin, c.args[1].c_str())))
                     : nullptr;
  c.out.Bool("found", call != nullptr);
  if (call) call();
  return true;
}

// Gives the actions one signature, so RunScenario can call whichever it finds without knowing its
// arguments.
struct ActionEntry {
  const char* name;
  bool (*run)(Ctx&);
};

// Names must be unique, as the search in RunScenario runs to the end and a later duplicate would
// win. The lambdas capture nothing, so they convert to plain function pointers; they pick the
// runtime function for the shared actions.
const ActionEntry kActions[] = {
    {"set-skill", SetSkillAction},
    {"set-modifier", SetModifierAction},
    {"set-level", SetLevelAction},
    {"set-perks", SetPerksAction},
    {"set-setting", SetSettingAction},
    {"get-setting", GetSettingAction},
    {"no-settings", NoSettingsAction},
    {"grant", GrantAction},
    {"raise", RaiseAction},
    {"level-up", LevelUpAction},
    {"perk-change", PerkChangeAction},
    {"current", [](Ctx& c) { return ReadAction(c, c.rt.actions.current); }},
    {"effective", [](Ctx& c) { return ReadAction(c, c.rt.actions.effective); }},
    {"enchant-cost", EnchantCostAction},
    {"legendary-check", [](Ctx& c) { return TestAction(c, c.rt.actions.legendaryCheck); }},
    {"legendary-button", [](Ctx& c) { return TestAction(c, c.rt.actions.legendaryButton); }},
    {"make-legendary", MakeLegendaryAction},
    {"state", StateAction},
    {"code-unchanged", CodeUnchangedAction},
    {"replace-file", ReplaceFileAction},
    {"half-write", HalfWriteAction},
    {"finish-write", FinishWriteAction},
    {"lock-file", LockFileAction},
    {"unlock-file", UnlockFileAction},
    {"delete-file", DeleteFileAction},
    {"make-folder", MakeFolderAction},
    {"load-game", LoadGameAction},
    {"new-game", NewGameAction},
    {"call-export", CallExportAction},
};

}  // namespace

bool RunScenario(const char* path, const Runtime& runtime, const CodeSnapshot& snapshot) {
  std::ifstream in(skse::Wide(path).c_str());
  if (!in) {
    // Reported on standard output as well, so that a reader of the JSON lines sees why no actions
    // follow.
    JsonLine j;
    EmitLine(j.Str("action", "scenario").Str("file", path).Str("error", "can't read the scenario file").Text());
    return false;
  }
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    // Counts blank and comment lines too, so the number in an error matches the line in an editor.
    ++number;
    std::size_t hash = line.find('#');
    // Cut before the split into words, so an argument can't contain '#', and a line with nothing
    // but a comment is skipped.
    if (hash != std::string::npos) line.erase(hash);
    std::istringstream words(line);
    std::vector<std::string> args;
    for (std::string w; words >> w;) args.push_back(w);
    if (args.empty()) continue;

    Ctx c{runtime, snapshot, args, JsonLine(), std::string()};
    c.out.Str("action", args[0]);
    const ActionEntry* entry = nullptr;
    for (const ActionEntry& e : kActions) {
      if (args[0] == e.name) entry = &e;
    }
    // For an unknown action the comma expression sets the error and yields false, so it takes the
    // same way out as a failed one.
    bool done = entry ? entry->run(c) : (c.error = "unknown action", false);
    if (!done) {
      // The rest of the scenario would play on from a state the file did not mean: stop here.
      c.out.Int("line", number).Str("error", c.error);
      EmitLine(c.out.Text());
      std::fprintf(stderr, "%s:%d: %s: %s; the scenario stops here\n", path, number, args[0].c_str(),
                   c.error.c_str());
      return false;
    }
    EmitLine(c.out.Text());
  }
  return true;
}

}  // namespace sim
