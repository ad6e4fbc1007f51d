/*
 * Turns a settings record into one self-contained HTML page, returned as a string, that sets the
 * plugin's progression beside the game's own. Small builders run the rules level by level and fill
 * plain chart records, which one writer turns into an SVG drawing, a legend and a table of
 * numbers. The bar chart of caps writes its markup straight to the same writer. Pieces are
 * appended to one string, so the order of calls is the order on the page. Text from the user's
 * files is escaped where it is written, and numbers pass through integer-based formatting.
 */
#include "tools/ProgressionPage.h"

#include <algorithm>
#include <cmath>

#include "rules/Rules.h"

namespace {

// Vectors over character levels have this many entries, with level L at index L - 1. The page's
// prose and the combined charts' levels 1, 50 and 100 spell the number out themselves, so a change
// here has to be carried there.
constexpr uint32_t kTopCharacterLevel = 100;

// --- numbers ---------------------------------------------------------------------------------------

std::string Digits(uint64_t n) {
    // Digits come out lowest first, so each goes in at the front: 305 grows as "5", "05", "305".
    std::string s;
    // The test stands at the end so that 0 still yields one digit, "0".
    do {
        s.insert(s.begin(), static_cast<char>('0' + n % 10));
        n /= 10;
    } while (n);
    return s;
}

// A value as mantissa and power of ten, for numbers too large for FormatFixed's integer step.
std::string FormatScientific(double magnitude, bool negative) {
    // The magnitude must be finite, because dividing infinity by ten would never end the loop.
    // FormatFixed sorts out infinities and NaN before it calls this.
    int exponent = 0;
    while (magnitude >= 10.0) {
        magnitude /= 10.0;
        ++exponent;
    }
    // FormatFixed and this function call each other, but not endlessly: a mantissa below 10 at 3
    // decimals is at most 10000 units, far under the limit that leads here. A mantissa of 9.9996
    // rounds to "10.000", which the next step turns into "1.000" with the exponent one higher.
    std::string mantissa = FormatFixed(magnitude, 3);
    if (mantissa == "10.000") {  // rounding carried into the next power
        mantissa = "1.000";
        ++exponent;
    }
    return (negative ? "-" : "") + mantissa + "e" + Digits(static_cast<uint64_t>(exponent));
}

// --- the page's pieces -----------------------------------------------------------------------------

struct Series {
    // Shown in the legend, the table head and the hover titles; it is kept as plain text and
    // escaped when written.
    std::string name;
    // NaN or infinity is allowed: it leaves a gap in the line and does not affect the axis, but
    // its text still appears in the table.
    std::vector<double> y;  // at x = Chart::x0 + i
    bool game = false;      // the game's own rule: a dashed line
};

// The builders below fill this aggregate by position, so the order of the fields matters: a field
// put in the middle shifts the values after it. The series of one chart must be equally long,
// since the first one's length is used for the table.
struct Chart {
    // Goes into attributes without escaping and also forms the id of the SVG's title, so it must
    // be plain characters and unique on the page.
    std::string id;
    std::string title;
    std::string xLabel;
    std::string yLabel;
    std::string xName;  // the table's first column
    // 1 for charts over character levels, which have no level 0, and 0 for charts over skill
    // levels.
    uint32_t x0 = 0;
    std::vector<Series> series;
    // The most decimals shown in hover titles and table cells; trailing zeros are dropped. Axis
    // labels take theirs from the tick step instead.
    int decimals = 3;
    // Changes three things: the path is drawn as a staircase, and hover points and table rows that
    // repeat the previous values are left out.
    bool steps = false;  // values of level tables: they hold from one key to the next
    // Headings for extraValues, matched by position. Each column there needs a value for each x of
    // the chart, as the table reads them by the same index.
    std::vector<std::string> extraColumns;        // further table columns, not drawn
    std::vector<std::vector<double>> extraValues;
    std::string note;
};

// Plot geometry, in the SVG's own units; the SVG scales to its box.
constexpr double kWidth = 480, kHeight = 290;
// kLeft is the least room left of the plot: longer value labels take more.
constexpr double kLeft = 62, kRight = 14, kTop = 14, kBottom = 48;
// 290 - 14 - 48 = 228 units, the same for each chart. The plot's width has no such constant
// because the room on the left depends on the labels.
constexpr double kPlotH = kHeight - kTop - kBottom;
// Room that the value axis's title takes at the left edge, and the gap between a tick label and the axis.
constexpr double kAxisTitleRoom = 20, kTickGap = 6;

// The width of a tick label at the charts' 13 units, with the widest glyphs of common sans-serif
// fonts: it decides how much room the value axis's labels get.
double TickLabelWidth(const std::string& text) {
    // An estimate, as the page's real font is not known here: "0.25" counts 3 x 8.4 + 4.8 = 30
    // units.
    double width = 0;
    for (char c : text) width += (c == '.' || c == '-') ? 4.8 : 8.4;
    return width;
}

// Finds the smallest 1, 2, 5 or 10 times a power of ten that is not below range / ticks. A range
// of 99 with 5 ticks gives raw 19.8 and magnitude 10; 10 is too small, so the step is 20.
double NiceStep(double range, int ticks) {
    const double raw = range / ticks;
    // Written as a negated comparison so that NaN lands here too. A zero, negative or infinite
    // range also gives 1, so callers get a step that they can divide by.
    if (!(raw > 0.0) || !std::isfinite(raw)) return 1.0;
    double magnitude = 1.0;
    // Together the two loops bring magnitude to the power of ten at or just below raw, one going
    // up from 1 and the other down. 400 rounds are more than the decimal exponents of a double
    // need, so the bound only guards against an endless loop.
    for (int i = 0; i < 400 && magnitude * 10.0 <= raw; ++i) magnitude *= 10.0;
    for (int i = 0; i < 400 && magnitude > raw; ++i) magnitude /= 10.0;
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (magnitude * m >= raw) return magnitude * m;
    // Reached when rounding in the repeated divisions leaves magnitude * 10 just under raw.
    return magnitude * 10.0;
}

// Decimals that tell ticks of the step apart.
int StepDecimals(double step) {
    // A step of 20 needs 0 decimals, 0.2 needs 1 and 0.05 needs 2. The comparison stops a little
    // short of 1 because 0.001 multiplied up by tens may end just below it, which would add a
    // needless decimal.
    int decimals = 0;
    for (double s = step; decimals < 6 && s < 0.999999; s *= 10.0) ++decimals;
    return decimals;
}

// One decimal is a tenth of an SVG unit, fine enough for drawing and short in the markup.
std::string Coord(double v) { return FormatFixed(v, 1); }

// The value axis: lo and hi are multiples of step, up to rounding, and hi lies above lo, so the y
// mapping can divide by their difference.
struct Range {
    double lo, hi, step;
};

Range ValueRange(const Chart& chart) {
    double lo = 0.0, hi = 0.0;
    bool any = false;
    for (const auto& s : chart.series)
        for (double v : s.y) {
            if (!std::isfinite(v)) continue;
            // The first value is compared with 0, so the axis contains the zero line even when the
            // values lie far from it.
            lo = any ? std::min(lo, v) : std::min(0.0, v);
            hi = any ? std::max(hi, v) : std::max(0.0, v);
            any = true;
        }
    // A chart that is empty or all zeros would have no height; it gets an axis from 0 to 1
    // instead.
    if (!(hi > lo)) hi = lo + 1.0;
    const double step = NiceStep(hi - lo, 5);
    return {std::floor(lo / step) * step, std::ceil(hi / step) * step, step};
}

// Collects the page in one string. Add takes finished markup and escapes nothing, so a caller that
// passes free text must run it through EscapeHtml first.
class PageWriter {
public:
    // A mutable reference, which lets ProgressionPage move the finished page out rather than copy
    // it.
    std::string& out() { return m_out; }
    void Add(const std::string& s) { m_out += s; }

    // Works out the geometry first, then writes grid, ticks, axes, series, legend, note and table
    // into one figure. Later SVG elements cover earlier ones, so the grid has to come before the
    // series.
    void ChartFigure(const Chart& chart) {
        // The first series decides the number of table rows; the others and the extra columns are
        // read up to the same count without a check.
        const uint32_t n = static_cast<uint32_t>(chart.series.empty() ? 0 : chart.series[0].y.size());
        // The last x of the axis. With one value or none the axis still spans 1, which keeps the x
        // mapping from dividing by zero. 100 character levels from x0 = 1 end at 100.
        const uint32_t x1 = chart.x0 + (n > 1 ? n - 1 : 1);
        const Range yr = ValueRange(chart);
        // Each tick is a whole multiple of the step, taken on its own: a running sum would carry
        // the rounding of every step before it, and label the line at 0 with it once steps are as
        // large as 5e29.
        std::vector<double> yTicks;
        // The labels are made before anything is drawn because their widths decide where the plot
        // begins.
        std::vector<std::string> yLabels;
        // Both quotients are whole numbers apart from rounding error, which round removes. An axis
        // from 0 to 100 with step 20 gives k from 0 to 5, so six ticks.
        const double firstTick = std::round(yr.lo / yr.step), lastTick = std::round(yr.hi / yr.step);
        for (double k = firstTick; k <= lastTick; ++k) {
            yTicks.push_back(k * yr.step);
            yLabels.push_back(FormatFixed(yTicks.back(), StepDecimals(yr.step)));
        }
        // Long labels (a carry weight of 4294967291 per level-up, a factor of 1e30) get the room they
        // need: cut at the chart's edge they would read as other numbers.
        double left = kLeft;
        // Ten digits take 84 units, so left becomes 20 + 84 + 6 = 110 and the plot keeps 480 - 110
        // - 14 = 356 units. Short labels leave left at 62.
        for (const std::string& label : yLabels) left = std::max(left, kAxisTitleRoom + TickLabelWidth(label) + kTickGap);
        const double plotW = kWidth - left - kRight;
        // Sends x0 to the left edge of the plot and x1 to its right edge. Both mappings are also
        // handed to PathOf, so lines and hover points meet.
        auto px = [&](double x) { return left + (x - chart.x0) / (x1 - chart.x0) * plotW; };
        // SVG's y grows downwards, so the top of the axis, yr.hi, maps to kTop and yr.lo to the
        // bottom of the plot.
        auto py = [&](double y) { return kTop + (yr.hi - y) / (yr.hi - yr.lo) * kPlotH; };

        Add("<figure class=\"chart\" id=\"" + chart.id + "\" data-chart=\"" + chart.id + "\">\n");
        Add("<figcaption>" + EscapeHtml(chart.title) + "</figcaption>\n");
        // The title's id must equal the aria-labelledby value for screen readers to name the
        // drawing.
        Add("<svg viewBox=\"0 0 " + Coord(kWidth) + " " + Coord(kHeight) + "\" role=\"img\" aria-labelledby=\"" +
            chart.id + "-t\" preserveAspectRatio=\"xMidYMid meet\">\n<title id=\"" + chart.id + "-t\">" +
            EscapeHtml(chart.title) + "</title>\n");

        // Grid and ticks.
        Add("<g class=\"grid\">");
        for (double y : yTicks) {
            const std::string cy = Coord(py(y));
            Add("<line x1=\"" + Coord(left) + "\" x2=\"" + Coord(left + plotW) + "\" y1=\"" + cy + "\" y2=\"" + cy +
                "\"/>");
        }
        Add("</g>\n<g class=\"ticks\">");
        for (size_t k = 0; k < yTicks.size(); ++k) {
            // An SVG text's y is its baseline; 4 units lower puts the middle of the digits on the
            // grid line.
            Add("<text class=\"tick y\" x=\"" + Coord(left - kTickGap) + "\" y=\"" + Coord(py(yTicks[k]) + 4) + "\">" +
                yLabels[k] + "</text>");
        }
        // Levels are whole numbers, and a short axis can give a step below 1: a span of 1 gives
        // 0.2, which the cast makes 0. The minimum of 1 prevents a division by zero below and a
        // loop that never advances.
        const uint32_t xStep = std::max<uint32_t>(1, static_cast<uint32_t>(NiceStep(x1 - chart.x0, 5)));
        // The axis start gets its own tick when it is no multiple of the step: from 1 with step 20
        // the labels read 1, 20, 40 and on to 100.
        if (chart.x0 % xStep != 0) Add(XTick(px(chart.x0), chart.x0));
        // Starts at the first multiple of the step not below x0: (1 + 19) / 20 * 20 = 20. The
        // 64-bit counter can pass x1 without wrapping around.
        for (uint64_t x = (chart.x0 + xStep - 1) / xStep * xStep; x <= x1; x += xStep) Add(XTick(px(x), x));
        Add("</g>\n");
        Add("<line class=\"axis\" x1=\"" + Coord(left) + "\" x2=\"" + Coord(left) + "\" y1=\"" + Coord(kTop) +
            "\" y2=\"" + Coord(kTop + kPlotH) + "\"/><line class=\"axis\" x1=\"" + Coord(left) + "\" x2=\"" +
            Coord(left + plotW) + "\" y1=\"" + Coord(kTop + kPlotH) + "\" y2=\"" + Coord(kTop + kPlotH) + "\"/>\n");
        Add("<text class=\"axis-label\" data-axis=\"x\" x=\"" + Coord(left + plotW / 2) + "\" y=\"" +
            Coord(kHeight - 8) + "\">" + EscapeHtml(chart.xLabel) + "</text>\n");
        // After the turn by -90 degrees the text's x runs up the page, so the plot's middle lies
        // at the negative value -(14 + 114) = -128, and y is the distance from the left edge.
        Add("<text class=\"axis-label\" data-axis=\"y\" transform=\"rotate(-90)\" x=\"" + Coord(-(kTop + kPlotH / 2)) +
            "\" y=\"14\">" + EscapeHtml(chart.yLabel) + "</text>\n");

        // The series: the plugin's first, then the game's dashed lines over them.
        int colour = 0, gameColour = 0;
        // Plugin and game series are numbered separately. The style sheet has colours for s0 to s2
        // and for g0 and g1, so a chart with more series of either kind needs new rules there.
        for (const auto& s : chart.series) {
            const std::string cls = s.game ? "series game g" + Digits(gameColour++) : "series s" + Digits(colour++);
            Add("<g class=\"" + cls + "\" data-series=\"" + EscapeHtml(s.name) + "\"" + (s.game ? " data-game=\"1\"" : "") +
                ">\n<path d=\"" + PathOf(s, chart, px, py) + "\"/>\n");
            // Points for hovering: the style sheet keeps them transparent until the pointer is on
            // them, and their title gives the exact value.
            for (uint32_t i = 0; i < s.y.size(); ++i) {
                if (!std::isfinite(s.y[i])) continue;
                // On a staircase a repeated value adds nothing, so its point is dropped; the first
                // and last stay to mark the ends.
                if (chart.steps && i > 0 && i + 1 < s.y.size() && s.y[i] == s.y[i - 1]) continue;
                Add("<circle r=\"3\" cx=\"" + Coord(px(chart.x0 + i)) + "\" cy=\"" + Coord(py(s.y[i])) + "\"><title>" +
                    EscapeHtml(s.name) + ", " + EscapeHtml(chart.xName) + " " + Digits(chart.x0 + i) + ": " +
                    FormatNumber(s.y[i], chart.decimals) + "</title></circle>");
            }
            Add("\n</g>\n");
        }
        Add("</svg>\n");

        // Legend.
        Add("<ul class=\"legend\">");
        // The counters start again and the loop takes the series in the same order as above, which
        // is what gives each swatch the colour of its line.
        colour = gameColour = 0;
        for (const auto& s : chart.series) {
            const std::string cls = s.game ? "game g" + Digits(gameColour++) : "s" + Digits(colour++);
            Add("<li><svg class=\"swatch " + cls + "\" viewBox=\"0 0 28 8\" aria-hidden=\"true\"><path d=\"M0 4H28\"/>"
                "</svg>" + EscapeHtml(s.name) + "</li>");
        }
        Add("</ul>\n");
        if (!chart.note.empty()) Add("<p class=\"note\">" + EscapeHtml(chart.note) + "</p>\n");
        NumbersTable(chart, n);
        Add("</figure>\n");
    }

private:
    // Takes x already mapped to SVG units, and the level to print separately.
    std::string XTick(double x, uint64_t value) {
        return "<text class=\"tick x\" x=\"" + Coord(x) + "\" y=\"" + Coord(kTop + kPlotH + 16) + "\">" + Digits(value) +
               "</text>";
    }

    // A template because the two mappings are lambdas, whose types have no name. Curves become "M
    // x y L x y", staircases "M x y H x V y".
    template <typename Px, typename Py>
    static std::string PathOf(const Series& s, const Chart& chart, Px px, Py py) {
        std::string d;
        bool open = false;
        for (uint32_t i = 0; i < s.y.size(); ++i) {
            if (!std::isfinite(s.y[i])) {
                // The next finite value begins a new piece with M, so no line is drawn across the
                // gap.
                open = false;
                continue;
            }
            const std::string x = Coord(px(chart.x0 + i)), y = Coord(py(s.y[i]));
            if (!open) {
                d += (d.empty() ? "M" : " M") + x + " " + y;
                open = true;
            } else if (chart.steps) {
                // Here open is true, so the value before this one exists and is finite. Values 1,
                // 1, 2, 2 give a move to the first, nothing for the second, H and V at the third
                // and a closing H at the last, so that the line reaches the end of the axis.
                if (s.y[i] != s.y[i - 1]) d += " H" + x + " V" + y;
                else if (i + 1 == s.y.size()) d += " H" + x;
            } else {
                d += " L" + x + " " + y;
            }
        }
        return d;
    }

    // The chart's numbers: every level for curves, the levels where something changes for steps.
    void NumbersTable(const Chart& chart, uint32_t n) {
        Add("<details><summary>Numbers</summary>\n<table data-chart=\"" + chart.id + "\">\n<thead><tr><th scope=\"col\">" +
            EscapeHtml(chart.xName) + "</th>");
        for (const auto& s : chart.series) Add("<th scope=\"col\">" + EscapeHtml(s.name) + "</th>");
        for (const auto& c : chart.extraColumns) Add("<th scope=\"col\">" + EscapeHtml(c) + "</th>");
        Add("</tr></thead>\n<tbody>\n");
        for (uint32_t i = 0; i < n; ++i) {
            // The first and last rows stay even without a change, so the table shows the range it
            // covers. With 2 up to level 49 and 3 from 50 to 100, a table from level 0 has the
            // rows 0, 50 and 100.
            if (chart.steps && i > 0 && i + 1 < n) {
                bool changed = false;
                // NaN is not equal to itself, so its rows are kept. The extra columns are not
                // compared: in a staircase chart, a change in them alone would not bring a row
                // into the table.
                for (const auto& s : chart.series) changed = changed || !(s.y[i] == s.y[i - 1]);
                if (!changed) continue;
            }
            Add("<tr data-x=\"" + Digits(chart.x0 + i) + "\"><th scope=\"row\">" + Digits(chart.x0 + i) + "</th>");
            for (const auto& s : chart.series) Add("<td>" + FormatNumber(s.y[i], chart.decimals) + "</td>");
            // Extra columns have 6 decimals whatever the chart's own setting, so that small
            // fractions stay visible.
            for (const auto& c : chart.extraValues) Add("<td>" + FormatNumber(c[i], 6) + "</td>");
            Add("</tr>\n");
        }
        Add("</tbody>\n</table>\n</details>\n");
    }

    // The page so far; members append to it and leave what is already written as it is.
    std::string m_out;
};

// Kept inside the page because the page's content policy allows inline styles and no loaded files.
// The class names are shared with the markup written by ChartFigure and CapsChart, so renaming one
// means changing both sides. Colours are variables, which the dark scheme redefines in one place.
const char kStyle[] = R"(<style>
:root { color-scheme: light dark; --bg: #fdfdfc; --fg: #1d1f23; --muted: #5b6270; --card: #ffffff;
  --line: #d9dce1; --grid: #eceef1; --warn-bg: #fff6e0; --warn: #7a4b00;
  --s0: #1f6fb8; --s1: #c2410c; --s2: #15803d; --game: #6b7280; --game1: #a21caf; }
@media (prefers-color-scheme: dark) {
  :root { --bg: #15171b; --fg: #e7e9ec; --muted: #a3aab5; --card: #1d2026; --line: #3a3f48; --grid: #2a2e35;
    --warn-bg: #3a2c10; --warn: #f5c56b; --s0: #6cb4f5; --s1: #fb923c; --s2: #4ade80; --game: #9ca3af;
    --game1: #e879f9; }
}
* { box-sizing: border-box; }
body { margin: 0; background: var(--bg); color: var(--fg); font: 15px/1.45 system-ui, sans-serif; }
main { max-width: 1280px; margin: 0 auto; padding: 16px; }
h1 { font-size: 1.5rem; margin: 0.2em 0; } h2 { font-size: 1.2rem; margin: 1.4em 0 0.4em; }
h3 { font-size: 1.05rem; margin: 1.2em 0 0.3em; }
p, li { max-width: 75ch; } .muted, .note { color: var(--muted); } .note { font-size: 0.85rem; margin: 0.3em 0; }
.files { display: grid; grid-template-columns: auto 1fr; gap: 2px 12px; margin: 0.5em 0; }
.files dt { font-weight: 600; } .files dd { margin: 0; overflow-wrap: anywhere; }
.warnings { background: var(--warn-bg); color: var(--warn); padding: 8px 12px 8px 28px; border-radius: 6px; }
.warnings li { overflow-wrap: anywhere; margin: 2px 0; max-width: none; }
.charts { display: grid; grid-template-columns: repeat(auto-fill, minmax(min(100%, 380px), 1fr)); gap: 14px; }
.chart { margin: 0; background: var(--card); border: 1px solid var(--line); border-radius: 8px; padding: 10px;
  min-width: 0; }
.chart.wide { grid-column: 1 / -1; }
figcaption { font-weight: 600; margin-bottom: 4px; }
.chart > svg { width: 100%; height: auto; display: block; }
svg text { fill: var(--fg); font-size: 13px; font-family: system-ui, sans-serif; }
.tick.y { text-anchor: end; } .tick.x, .axis-label { text-anchor: middle; } .axis-label { font-size: 14px; }
.grid line { stroke: var(--grid); stroke-width: 1; } .axis { stroke: var(--muted); stroke-width: 1; }
.series path { fill: none; stroke-width: 2.2; stroke-linejoin: round; }
.series circle { fill: transparent; stroke: none; } .series circle:hover { fill: currentColor; }
.s0 { color: var(--s0); } .s1 { color: var(--s1); } .s2 { color: var(--s2); }
.g0 { color: var(--game); } .g1 { color: var(--game1); }
.s0 path, .s1 path, .s2 path, .g0 path, .g1 path, .bar { stroke: currentColor; }
.game path { stroke-dasharray: 7 5; stroke-width: 1.8; } .game.g1 path { stroke-dasharray: 2 4; }
.bar { stroke: none; fill: currentColor; }
.legend { list-style: none; padding: 0; margin: 6px 0 0; display: flex; flex-wrap: wrap; gap: 2px 14px;
  font-size: 0.85rem; }
.legend li { display: flex; align-items: center; gap: 6px; }
.swatch { width: 28px; height: 8px; } .swatch path { fill: none; stroke-width: 3; }
.swatch.game path { stroke-dasharray: 7 5; } .swatch.game.g1 path { stroke-dasharray: 2 4; }
details { margin-top: 6px; font-size: 0.85rem; } summary { cursor: pointer; color: var(--muted); }
details { overflow-x: auto; }
table { border-collapse: collapse; margin-top: 4px; font-variant-numeric: tabular-nums; }
th, td { border-bottom: 1px solid var(--line); padding: 2px 8px; text-align: right; }
thead th { text-align: center; vertical-align: bottom; }
</style>
)";

// --- what is drawn ---------------------------------------------------------------------------------

// One value per character level, 1 to 100.
std::vector<double> OverCharacterLevels(double value = 0.0) { return std::vector<double>(kTopCharacterLevel, value); }

// Adds up the perks level by level and keeps, for the table, each level's own grant and the
// fraction left over.
Chart PerksChart(const SettingsRecord& s) {
    Chart c{"perks", "Perks earned by character level", "Character level", "Perks (total since level 1)", "Level", 1,
            {}, 3, false, {"Perks at this level-up", "Fraction carried to the next level-up"}, {}, {}};
    Series talvane{"Talvane: perks earned", OverCharacterLevels()};
    Series game{"Game: 1 perk per level-up", OverCharacterLevels(), true};
    std::vector<double> atLevel(kTopCharacterLevel), carried(kTopCharacterLevel);
    int64_t total = 0;
    for (uint32_t level = 1; level <= kTopCharacterLevel; ++level) {
        // Level 1 is where a character starts: no level-up reaches it.
        const int32_t perks = level == 1 ? 0 : PerksForLevelUp(s.PerksAtLevelUp, level);
        // 64 bits hold the sum of 99 grants of 32 bits, whatever their sign.
        total += perks;
        talvane.y[level - 1] = static_cast<double>(total);
        // Level 1 has had no level-up, hence level - 1: at 1 perk per level-up the line ends at
        // 99.
        game.y[level - 1] = static_cast<double>(GameDefaults::kPerksPerLevelUp) * (level - 1);
        atLevel[level - 1] = perks;
        // Asks for the level after this one, since the column shows what is left for the next
        // level-up; the last row therefore asks for level 101.
        carried[level - 1] = AccumulatedFraction(s.PerksAtLevelUp, level + 1);
    }
    // The series are copied into the chart, so they must be filled before this point.
    c.series = {talvane, game};
    // Same order as the two headings given to the chart above.
    c.extraValues = {atLevel, carried};
    c.note = "Each level-up grants the perks of its level in [PerksAtLevelUp] plus the fraction carried over from the "
             "level-ups before it; the whole perks are granted, the rest is carried on.";
    return c;
}

// Three imagined characters, each putting all level-ups into one attribute. Index 0, 1 or 2 picks
// the character, and each vector holds level L at L - 1.
struct AttributeRuns {
    std::vector<double> value[3], carryWeight[3];  // health, magicka, stamina chosen at every level-up
};

// Value and carry weight come from one pass, because a single level-up gives both; two charts then
// share the result.
AttributeRuns RunAttributes(const SettingsRecord& s) {
    AttributeRuns r;
    for (int a = 0; a < 3; ++a) {
        double value = GameDefaults::kStartAttribute, carry = GameDefaults::kStartCarryWeight;
        for (uint32_t level = 1; level <= kTopCharacterLevel; ++level) {
            // Level 1 records the starting values untouched, as no level-up leads to it.
            if (level > 1) {
                // The arguments 24, 25 and 26 must follow the order of the result slots, since the
                // charts label slot 0 as health, 1 as magicka and 2 as stamina.
                const AttributeLevelUp gain = AttributeForLevelUp(s, 24 + a, level);
                // The game's setting for the points is a signed integer: a value below 0 takes them away.
                value += static_cast<int32_t>(gain.points);
                // Added without the signed reading that the points get: 4294967291 shows as a huge
                // gain here, while the same number as points means -5.
                carry += gain.carryWeight;
            }
            r.value[a].push_back(value);
            r.carryWeight[a].push_back(carry);
        }
    }
    return r;
}

// Draws no decimals, since level-up points are whole numbers.
Chart AttributeChart(const AttributeRuns& r) {
    Chart c{"attributes", "Health, magicka and stamina when every level-up goes to that attribute", "Character level",
            "Points", "Level", 1, {}, 0, false, {}, {}, {}};
    Series game{"Game: +10 per level-up", OverCharacterLevels(), true};
    // With the game's 100 at the start and 10 per level-up, the line ends at 100 + 10 x 99 = 1090.
    for (uint32_t level = 1; level <= kTopCharacterLevel; ++level)
        game.y[level - 1] = GameDefaults::kStartAttribute + double(GameDefaults::kAttributePerLevelUp) * (level - 1);
    c.series = {{"Health (all level-ups on health)", r.value[0]},
                {"Magicka (all level-ups on magicka)", r.value[1]},
                {"Stamina (all level-ups on stamina)", r.value[2]},
                game};
    // The 100 is written by hand, whereas the lines start from GameDefaults::kStartAttribute; the
    // two have to be changed together.
    c.note = "From 100 at level 1; races and birthsigns start elsewhere, the gains are the same.";
    return c;
}

// Has two game lines, as stamina raises carry weight in the game and the other attributes do not.
// With three plugin series this uses up the colours that the style sheet defines.
Chart CarryWeightChart(const AttributeRuns& r) {
    Chart c{"carry-weight", "Carry weight by the attribute chosen at every level-up", "Character level",
            "Carry weight (units)", "Level", 1, {}, 2, false, {}, {}, {}};
    Series gameStamina{"Game: all stamina (+5 per level-up)", OverCharacterLevels(), true};
    Series gameOther{"Game: all health or all magicka (+0)", OverCharacterLevels(), true};
    for (uint32_t level = 1; level <= kTopCharacterLevel; ++level) {
        // From 300 with 5 per level-up the line ends at 300 + 5 x 99 = 795.
        gameStamina.y[level - 1] =
            GameDefaults::kStartCarryWeight + double(GameDefaults::kCarryWeightPerStaminaLevelUp) * (level - 1);
        gameOther.y[level - 1] = GameDefaults::kStartCarryWeight;
    }
    c.series = {{"All health", r.carryWeight[0]},
                {"All magicka", r.carryWeight[1]},
                {"All stamina", r.carryWeight[2]},
                gameStamina,
                gameOther};
    c.note = "From 300 at level 1.";
    return c;
}

// One top level for all skills, so that their charts share an axis and can be compared. It covers
// the game's cap and the largest skill cap; formula caps do not count here.
uint32_t SkillLevelsDrawn(const SettingsRecord& s) {
    uint32_t top = GameDefaults::kSkillCap;
    for (uint32_t i = 0; i < kSkillCount; ++i) top = std::max(top, s.SkillCaps[i]);
    // Without this limit a cap of 4294967295 would ask for that many values per series, and the
    // count of levels, one more than the top, would wrap to 0.
    return std::min(top, kMaxSkillLevelDrawn);
}

// Gives the charts of one skill: by skill level, by character level, and the combined factor. The
// index must be below kSkillCount and picks the same skill in each settings table.
std::vector<Chart> SkillCharts(const SettingsRecord& s, uint32_t i, uint32_t topSkillLevel) {
    const std::string name = kSkillNames[i];
    // The skill's name becomes part of an id without escaping, so names must be plain characters.
    const std::string id = "skill-" + name;
    // Skill levels begin at 0, so there is one value more than the top level, and the index is the
    // level itself.
    const uint32_t n = topSkillLevel + 1;
    Series bySkill{"Skill experience", std::vector<double>(n)};
    Series levelBySkill{"Character experience from its level-ups", std::vector<double>(n)};
    // Position k belongs to combined[k]. Three levels use the three plugin colours of the style
    // sheet.
    const uint32_t combinedLevels[] = {1, 50, 100};
    std::vector<Series> combined;
    for (uint32_t cl : combinedLevels)
        combined.push_back({"At character level " + Digits(cl), std::vector<double>(n)});
    for (uint32_t level = 0; level <= topSkillLevel; ++level) {
        bySkill.y[level] = GetValueAtLevel(s.SkillExpGainMultsByBaseSkillLevel[i], level);
        levelBySkill.y[level] = GetValueAtLevel(s.LevelSkillExpMultsByBaseSkillLevel[i], level);
        for (size_t k = 0; k < combined.size(); ++k)
            combined[k].y[level] = SkillExpMultiplier(s, i, level, combinedLevels[k]);
    }
    Series byCharacter{"Skill experience", OverCharacterLevels()};
    Series levelByCharacter{"Character experience from its level-ups", OverCharacterLevels()};
    for (uint32_t level = 1; level <= kTopCharacterLevel; ++level) {
        byCharacter.y[level - 1] = GetValueAtLevel(s.SkillExpGainMultsByCharacterLevel[i], level);
        levelByCharacter.y[level - 1] = GetValueAtLevel(s.LevelSkillExpMultsByCharacterLevel[i], level);
    }
    // The game has no such factor, which is the same as a constant 1.
    const Series gameOverSkill{"Game: 1", std::vector<double>(n, 1.0), true};
    const Series gameOverCharacter{"Game: 1", OverCharacterLevels(1.0), true};

    // Drawn as steps because a value from a level table holds until the next key. The series are
    // copied here, after the loops have filled them.
    Chart a{id + "-by-skill-level", name + ": experience factor by skill level", "Skill level",
            "Factor (x the game's experience)", "Skill level", 0, {bySkill, levelBySkill, gameOverSkill}, 3, true,
            {}, {}, {}};
    Chart b{id + "-by-character-level", name + ": experience factor by character level", "Character level",
            "Factor (x the game's experience)", "Level", 1, {byCharacter, levelByCharacter, gameOverCharacter}, 3, true,
            {}, {}, {}};
    a.note = "Below the first level of a table the factor is 0: a table that starts at level 1 gives 0 at level 0.";
    // Added only after the loop that fills combined: that loop reads combinedLevels by the same
    // index, and a fourth series would take it past the end of the array.
    combined.push_back(gameOverSkill);
    Chart c{id + "-combined", name + ": skill experience, all factors together", "Skill level",
            "Factor (x the game's experience)", "Skill level", 0, combined, 3, true, {}, {}, {}};
    c.note = "Flat factor " + FormatNumber(s.SkillExpGainMults[i], 6) + " x by skill level x by character level.";
    return {a, b, c};
}

// Has its own drawing code because its rows are skills rather than levels, but keeps ChartFigure's
// class names and table layout so that the same style rules apply.
void CapsChart(PageWriter& w, const SettingsRecord& s) {
    // Horizontal bars, one row per skill: the skill names stay readable on a narrow screen.
    const double rowH = 24, left = 100, right = 16, top = 8, bottom = 44, width = 480;
    // The height follows the number of skills: 18 rows give 8 + 24 x 18 + 44 = 484 units.
    const double plotW = width - left - right, height = top + rowH * kSkillCount + bottom;
    // Starting from the game's cap keeps its dashed line inside the plot even when all caps are
    // lower.
    double topValue = GameDefaults::kSkillCap;
    for (uint32_t i = 0; i < kSkillCount; ++i)
        topValue = std::max({topValue, double(s.SkillCaps[i]), double(s.SkillFormulaCaps[i])});
    // A cap of 4294967295 ("-1") would shrink every other bar to nothing: such bars are cut.
    const bool cut = topValue > kMaxSkillLevelDrawn;
    if (cut) topValue = kMaxSkillLevelDrawn;
    const double step = NiceStep(topValue, 5);
    // Rounds the axis end up to a whole step: a top of 120 gives step 50 and an axis to 150.
    const double hi = std::ceil(topValue / step) * step;
    // A value past the axis is held at its end, so a huge cap makes a full bar and not one that
    // leaves the drawing.
    auto px = [&](double v) { return left + std::min(v, hi) / hi * plotW; };

    w.Add("<figure class=\"chart\" id=\"caps\" data-chart=\"caps\">\n<figcaption>Skill caps and formula caps</figcaption>\n");
    w.Add("<svg viewBox=\"0 0 " + Coord(width) + " " + Coord(height) +
          "\" role=\"img\" aria-labelledby=\"caps-t\">\n<title id=\"caps-t\">Skill caps and formula caps</title>\n<g "
          "class=\"grid\">");
    // Half a step of slack keeps the line at hi even if the running sum ends slightly above it,
    // and is too little to let in one more. The labels below use the same bounds, so each line
    // gets one.
    for (double v = 0; v <= hi + step / 2; v += step)
        w.Add("<line x1=\"" + Coord(px(v)) + "\" x2=\"" + Coord(px(v)) + "\" y1=\"" + Coord(top) + "\" y2=\"" +
              Coord(height - bottom) + "\"/>");
    w.Add("</g>\n<g class=\"ticks\">");
    for (double v = 0; v <= hi + step / 2; v += step)
        w.Add("<text class=\"tick x\" x=\"" + Coord(px(v)) + "\" y=\"" + Coord(height - bottom + 16) + "\">" +
              FormatFixed(v, 0) + "</text>");
    for (uint32_t i = 0; i < kSkillCount; ++i)
        w.Add("<text class=\"tick y\" x=\"" + Coord(left - 6) + "\" y=\"" + Coord(top + rowH * i + rowH / 2 + 4) + "\">" +
              kSkillNames[i] + "</text>");
    w.Add("</g>\n<text class=\"axis-label\" data-axis=\"x\" x=\"" + Coord(left + plotW / 2) + "\" y=\"" +
          Coord(height - 8) + "\">Skill level</text>\n<text class=\"axis-label\" data-axis=\"y\" transform=\"rotate(-90)\" "
          "x=\"" + Coord(-(top + rowH * kSkillCount / 2)) + "\" y=\"14\">Skill</text>\n");
    const char* names[] = {"Skill cap", "Formula cap"};
    for (int k = 0; k < 2; ++k) {
        const SkillTable<uint32_t>& table = k == 0 ? s.SkillCaps : s.SkillFormulaCaps;
        w.Add("<g class=\"series s" + Digits(k) + "\" data-series=\"" + names[k] + "\">");
        for (uint32_t i = 0; i < kSkillCount; ++i) {
            // Two bars of height 8 share a row of 24: the first covers 3 to 11, the second 12 to
            // 20, which leaves a gap before the next skill.
            const double y = top + rowH * i + 3 + k * 9;
            // The width is the mapped position less the plot's left edge, so a cap of 0 has no
            // visible bar. The title gives the cap itself, even where the bar is cut.
            w.Add("<rect class=\"bar\" x=\"" + Coord(left) + "\" y=\"" + Coord(y) + "\" height=\"8\" width=\"" +
                  Coord(px(table[i]) - left) + "\"><title>" + kSkillNames[i] + ", " + names[k] + ": " + Digits(table[i]) +
                  "</title></rect>");
        }
        w.Add("</g>\n");
    }
    // Written after the bars so that the dashed line lies over them.
    w.Add("<g class=\"series game g0\" data-series=\"Game: 100\" data-game=\"1\"><path d=\"M" +
          Coord(px(GameDefaults::kSkillCap)) + " " + Coord(top) + " V" + Coord(height - bottom) + "\"/><title>Game: " +
          Digits(GameDefaults::kSkillCap) + "</title></g>\n<line class=\"axis\" x1=\"" + Coord(left) + "\" x2=\"" +
          Coord(left) + "\" y1=\"" + Coord(top) + "\" y2=\"" + Coord(height - bottom) + "\"/>\n</svg>\n");
    w.Add("<ul class=\"legend\"><li><svg class=\"swatch s0\" viewBox=\"0 0 28 8\" aria-hidden=\"true\"><path "
          "d=\"M0 4H28\"/></svg>Skill cap: experience stops at this level</li><li><svg class=\"swatch s1\" viewBox=\"0 0 "
          "28 8\" aria-hidden=\"true\"><path d=\"M0 4H28\"/></svg>Formula cap: the highest level that effects see</li>"
          "<li><svg class=\"swatch game g0\" viewBox=\"0 0 28 8\" aria-hidden=\"true\"><path d=\"M0 4H28\"/></svg>Game: "
          "100</li></ul>\n");
    if (cut) w.Add("<p class=\"note\">Bars of caps above " + Digits(kMaxSkillLevelDrawn) + " are cut at " +
                   Digits(kMaxSkillLevelDrawn) + "; the table has every cap.</p>\n");
    w.Add("<details><summary>Numbers</summary>\n<table data-chart=\"caps\">\n<thead><tr><th scope=\"col\">Skill</th>"
          "<th scope=\"col\">Skill cap</th><th scope=\"col\">Formula cap</th><th scope=\"col\">Game</th></tr></thead>\n"
          "<tbody>\n");
    for (uint32_t i = 0; i < kSkillCount; ++i)
        w.Add(std::string("<tr data-x=\"") + kSkillNames[i] + "\"><th scope=\"row\">" + kSkillNames[i] + "</th><td>" +
              Digits(s.SkillCaps[i]) + "</td><td>" + Digits(s.SkillFormulaCaps[i]) + "</td><td>" +
              Digits(GameDefaults::kSkillCap) + "</td></tr>\n");
    w.Add("</tbody>\n</table>\n</details>\n</figure>\n");
}

}  // namespace

// Rounds to a whole number of the smallest unit and sets the decimal point by hand, so the result
// does not depend on the locale. Halves go away from zero: 1.25 with 1 decimal is 12.5 units, then
// 13, so "1.3".
std::string FormatFixed(double value, int decimals) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    const bool negative = value < 0;
    double magnitude = negative ? -value : value;
    double scale = 1.0;
    for (int i = 0; i < decimals; ++i) scale *= 10.0;
    const double scaled = std::round(magnitude * scale);
    // Below this limit the value fits a uint64_t, so the cast that follows is defined. A product
    // that overflowed to infinity also goes this way, with the finite magnitude.
    if (scaled >= 9.0e18) return FormatScientific(magnitude, negative);
    const uint64_t units = static_cast<uint64_t>(scaled);
    std::string digits = Digits(units);
    if (decimals > 0) {
        // Pads so that at least one digit stands before the point: 0.05 with 3 decimals is 50
        // units, "50" becomes "0050" and then "0.050".
        if (digits.size() <= static_cast<size_t>(decimals)) digits.insert(0, decimals + 1 - digits.size(), '0');
        digits.insert(digits.size() - decimals, ".");
    }
    // The sign is left out when the number rounds to nothing: -0.0004 with 3 decimals is "0.000",
    // not "-0.000".
    return (negative && units != 0 ? "-" : "") + digits;
}

std::string FormatNumber(double value, int maxDecimals) {
    std::string s = FormatFixed(value, maxDecimals);
    // Zeros may go only after a decimal point and without an exponent: "100" would shrink to "1",
    // and "1.000e20" to "1.000e2".
    if (s.find('.') != std::string::npos && s.find('e') == std::string::npos) {
        while (s.back() == '0') s.pop_back();
        // The loop stops at the point at the latest, so 2.000 is "2." here and ends as "2".
        if (s.back() == '.') s.pop_back();
    }
    return s;
}

// Fits both element text and quoted attributes, since both kinds of quotes are replaced. Other
// bytes pass unchanged, which keeps UTF-8 whole. Escape once, when writing: a second pass would
// turn the ampersands of the first into visible text.
std::string EscapeHtml(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

// Plain text without markup, which the page escapes. Digits takes whole numbers of 0 or more, so a
// game value with a fraction would lose it here. The experience factor 1 is written out and
// matches the constant lines in SkillCharts.
std::string AssumedGameValues() {
    return "Game values assumed (the game's defaults): skill cap and formula limit " + Digits(GameDefaults::kSkillCap) +
           ", experience factor 1, " + Digits(GameDefaults::kPerksPerLevelUp) + " perk per level-up, +" +
           Digits(GameDefaults::kAttributePerLevelUp) + " to the chosen attribute, +" +
           Digits(GameDefaults::kCarryWeightPerStaminaLevelUp) + " carry weight per stamina level-up; at level 1 " +
           Digits(GameDefaults::kStartAttribute) + " health, magicka and stamina and " +
           Digits(GameDefaults::kStartCarryWeight) + " carry weight.";
}

// Puts the page together from top to bottom and returns it; writing it anywhere is left to the
// caller.
std::string ProgressionPage(const SettingsRecord& s, const PageSources& sources) {
    PageWriter w;
    // The policy rules out scripts and loaded resources and lets inline styles through, which the
    // embedded style sheet needs.
    w.Add("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
          "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
          "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'\">\n"
          "<title>Talvane progression: " + EscapeHtml(sources.iniPath) + "</title>\n");
    w.Add(kStyle);
    w.Add("</head>\n<body>\n<main>\n<h1>Talvane progression</h1>\n");
    w.Add("<p class=\"muted\">What your settings give over 100 character levels and 18 skills, as talvane-check " +
          EscapeHtml(sources.release) + " reads them with the plugin's own loader and rules. Dashed lines are the "
          "game's own rules. Hover a point for its value; every chart's numbers are under it.</p>\n");

    // A negative version is printed as a minus and its magnitude. Subtracting in unsigned
    // arithmetic also works for the lowest int, where negating would overflow: -3 becomes
    // 4294967293, and 0 minus that is 3.
    w.Add("<h2 id=\"files\">Files read</h2>\n<dl class=\"files\">\n<dt>Settings</dt><dd>" + EscapeHtml(sources.iniPath) +
          ": version " + (s.Version < 0 ? "-" + Digits(0u - static_cast<uint32_t>(s.Version)) : Digits(s.Version)) +
          (s.Version == kConfigVersion ? "" : " (the plugin rewrites it in the current layout at the next start)") +
          "</dd>\n<dt>Your own settings</dt><dd>" + EscapeHtml(sources.customPath) + ": " +
          EscapeHtml(sources.customState) + "</dd>\n<dt>Author</dt><dd>" +
          EscapeHtml(s.Author) + "</dd>\n<dt>Plugin</dt><dd>Talvane " + EscapeHtml(sources.release) + "</dd>\n</dl>\n");

    w.Add("<h2 id=\"warnings\">Warnings</h2>\n");
    if (sources.warnings.empty()) {
        w.Add("<p>No warnings.</p>\n");
    } else {
        w.Add("<p>" + Digits(sources.warnings.size()) +
              " things in your files are probably not what you meant; each says where and what is used instead.</p>\n"
              "<ul class=\"warnings\">\n");
        // Warnings can quote what stands in the user's files, so each line is escaped.
        for (const auto& line : sources.warnings) w.Add("<li>" + EscapeHtml(line) + "</li>\n");
        w.Add("</ul>\n");
    }

    w.Add("<h2 id=\"game-values\">The game's values compared with</h2>\n<p>" + EscapeHtml(AssumedGameValues()) +
          " A game whose other mods change these values differs from the dashed lines by as much.</p>\n");

    w.Add("<h2 id=\"level-ups\">Character level-ups</h2>\n<div class=\"charts\">\n");
    w.ChartFigure(PerksChart(s));
    // Run once and handed to both charts, so attribute points and carry weight come from the same
    // imagined characters.
    const AttributeRuns runs = RunAttributes(s);
    w.ChartFigure(AttributeChart(runs));
    w.ChartFigure(CarryWeightChart(runs));
    w.Add("</div>\n");

    w.Add("<h2 id=\"caps-section\">Skill caps</h2>\n<div class=\"charts\">\n");
    CapsChart(w, s);
    w.Add("</div>\n");

    // Found once, so the introduction and each skill's charts agree on the range.
    const uint32_t topSkillLevel = SkillLevelsDrawn(s);
    w.Add("<h2 id=\"skills\">Experience by skill</h2>\n<p>Per skill: the factor on the skill experience you earn and on "
          "the character experience that its level-ups give, by the skill's own level (0 to " + Digits(topSkillLevel) +
          ") and by character level (1 to 100), and the skill experience with all three factors together.");
    // Equality means that SkillLevelsDrawn reached its limit.
    if (topSkillLevel == kMaxSkillLevelDrawn) w.Add(" Skill levels above " + Digits(kMaxSkillLevelDrawn) + " are not drawn.");
    w.Add("</p>\n");
    for (uint32_t i = 0; i < kSkillCount; ++i) {
        // The section's id is the bare skill name with its prefix; the charts inside add a suffix
        // to the same text, which keeps the ids apart.
        w.Add(std::string("<section class=\"skill\" id=\"skill-") + kSkillNames[i] + "\">\n<h3>" + kSkillNames[i] +
              "</h3>\n<p class=\"muted\">Cap " + Digits(s.SkillCaps[i]) + ", formula cap " +
              Digits(s.SkillFormulaCaps[i]) + "; flat factors: skill experience " +
              FormatNumber(s.SkillExpGainMults[i], 6) + ", character experience " +
              FormatNumber(s.LevelSkillExpMults[i], 6) + ".</p>\n<div class=\"charts\">\n");
        for (const Chart& c : SkillCharts(s, i, topSkillLevel)) w.ChartFigure(c);
        w.Add("</div>\n</section>\n");
    }
    w.Add("</main>\n</body>\n</html>\n");
    // out() returns a reference, so a plain return would copy the whole page. The writer is not
    // used after the move.
    return std::move(w.out());
}
