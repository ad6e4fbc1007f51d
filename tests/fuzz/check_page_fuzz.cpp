// Fuzz target: talvane-check with --html on any Talvane.ini and Talvane_custom.ini, for each
// choice of rules.
//
// Properties, for any input:
// - the checker ends with 0 (no warning), 1 (warnings) or 2 (a file it can't use), and the page
//   lists warnings exactly when it ends with 1;
// - with both plugins' rules, a warning said to hold for one plugin only is one about the
//   legendary settings, which only TalvaneAE.dll ignores;
// - the page it writes is made of the page's own markup alone: every tag and attribute is one
//   that the page uses for its own parts, every attribute value is quoted, and text (of the
//   files' names and values above all) has every '<', '>', '&' and quote escaped. No markup or
//   script from a setting's name or value gets into the page.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "FuzzSupport.h"

int talvane_check_main(int argc, char** argv);

namespace {

const std::set<std::string> kTags = {"html",  "head",   "meta",   "title", "style", "body",    "main",  "h1",
                                     "h2",    "h3",     "p",      "dl",    "dt",    "dd",      "ul",    "li",
                                     "div",   "figure", "figcaption", "svg", "g",   "line",    "text",  "path",
                                     "circle", "rect",  "details", "summary", "table", "thead", "tbody", "tr",
                                     "th",    "td",     "section"};
const std::set<std::string> kAttributes = {
    "lang",    "charset", "name",     "content",  "http-equiv", "class",      "id",   "data-chart", "viewBox",
    "role",    "aria-labelledby", "preserveAspectRatio", "x1", "x2", "y1", "y2", "x", "y", "data-axis",
    "transform", "data-series", "data-game", "d", "r", "cx", "cy", "aria-hidden", "scope", "data-x", "height",
    "width"};

bool IsNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// Text between tags or inside a quoted attribute: no bare markup characters, every '&' an entity.
void CheckText(const std::string& page, size_t from, size_t to, bool attribute) {
    static const char* const kEntities[] = {"&amp;", "&lt;", "&gt;", "&quot;", "&#39;"};
    for (size_t i = from; i < to; ++i) {
        const char c = page[i];
        if (c == '<' || c == '>' || (attribute && c == '"')) {
            fuzz::Fail("a markup character stands unescaped in the page's text", page.substr(from, to - from));
        }
        if (c != '&') continue;
        bool entity = false;
        for (const char* e : kEntities) entity = entity || page.compare(i, std::string(e).size(), e) == 0;
        if (!entity) fuzz::Fail("a bare '&' in the page's text", page.substr(from, to - from));
    }
}

void CheckPage(const std::string& page) {
    const std::string doctype = "<!DOCTYPE html>\n";
    if (page.compare(0, doctype.size(), doctype) != 0) fuzz::Fail("the page does not begin with its doctype");
    size_t at = doctype.size();
    while (at < page.size()) {
        const size_t open = page.find('<', at);
        CheckText(page, at, open == std::string::npos ? page.size() : open, false);
        if (open == std::string::npos) break;
        size_t i = open + 1;
        const bool closing = page[i] == '/';
        if (closing) ++i;
        const size_t nameAt = i;
        while (i < page.size() && IsNameChar(page[i])) ++i;
        const std::string name = page.substr(nameAt, i - nameAt);
        if (!kTags.count(name)) fuzz::Fail("the page holds a tag outside its own set", "<" + name);
        for (;;) {
            while (i < page.size() && page[i] == ' ') ++i;
            if (i >= page.size()) fuzz::Fail("a tag is not closed", name);
            if (page[i] == '>') {
                ++i;
                break;
            }
            if (page.compare(i, 2, "/>") == 0) {
                i += 2;
                break;
            }
            if (closing) fuzz::Fail("a closing tag holds more than its name", name);
            const size_t attrAt = i;
            while (i < page.size() && IsNameChar(page[i])) ++i;
            const std::string attr = page.substr(attrAt, i - attrAt);
            if (!kAttributes.count(attr)) fuzz::Fail("the page holds an attribute outside its own set", name + " " + attr);
            if (page.compare(i, 2, "=\"") != 0) fuzz::Fail("an attribute value is not quoted", name + " " + attr);
            i += 2;
            const size_t end = page.find('"', i);
            if (end == std::string::npos) fuzz::Fail("an attribute value is not closed", attr);
            CheckText(page, i, end, true);
            i = end + 1;
        }
        if (name == "style" && !closing) {
            // The style sheet is the page's own constant text.
            const size_t end = page.find("</style>", i);
            if (end == std::string::npos) fuzz::Fail("the style sheet is not closed");
            i = end;
        }
        at = i;
    }
}

int Run(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    return talvane_check_main(static_cast<int>(args.size()), argv.data());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::SilenceStdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 32 * 1024) return -1;
    const fuzz::Files files = fuzz::PutFiles(data, size);
    const std::string ini = fuzz::PathOf("Talvane.ini"), custom = fuzz::PathOf("Talvane_custom.ini");
    const std::string page = fuzz::PathOf("Talvane.html");

    std::vector<std::string> args = {"talvane-check", "--html", page};
    // One choice of rules per input, so that each input runs once.
    switch (size % 3) {
        case 1: args.insert(args.end(), {"--dll", "Talvane.dll"}); break;
        case 2: args.insert(args.end(), {"--dll", "TalvaneAE.dll"}); break;
        default: break;
    }
    args.push_back(ini);
    if (files.hasCustom) args.push_back(custom);
    const int rc = Run(args);
    if (rc != 0 && rc != 1 && rc != 2) fuzz::Fail("talvane-check ended with another exit code");
    std::string text;
    const bool written = fuzz::ReadFile(page, text);
    if (rc == 2) return 0;
    if (!written) fuzz::Fail("talvane-check reported success but wrote no page");
    CheckPage(text);
    const bool noWarnings = text.find("<p>No warnings.</p>") != std::string::npos;
    if (noWarnings != (rc == 0)) fuzz::Fail("the page's warnings and the exit code disagree");
    if (size % 3 == 0) {
        if (text.find("(Talvane.dll only)</li>") != std::string::npos) fuzz::Fail("a warning holds for Talvane.dll only");
        for (size_t at = text.find("(TalvaneAE.dll only)</li>"); at != std::string::npos;
             at = text.find("(TalvaneAE.dll only)</li>", at + 1)) {
            const size_t item = text.rfind("<li>", at);
            const std::string line = text.substr(item, at - item);
            if (line.find("has no effect on game runtime 1.6") == std::string::npos) {
                fuzz::Fail("a warning said to hold for TalvaneAE.dll only is not about the legendary settings", line);
            }
        }
    }
    return 0;
}
