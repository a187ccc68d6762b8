/*
 * Packs charts into a grid of atlas cells and rewrites their UVs into the unit square. Charts are
 * scaled, sorted from large to small, rasterized in up to four quarter turns and placed one after
 * another where the box of used cells grows least; the grid can double its sides on the way. Grid
 * rows are arrays of 64-bit words, which lets a search test 64 positions at once. The window
 * tables are derived from the grid and have to be refreshed after each change to it. Placed charts
 * carry the padding around them, while candidates are tested without it.
 */
#include "uv/PackerFast64.h"

#include "core/Log.h"
#include "core/Parallel.h"
#include "uv/ChartFitting.h"
#include "uv/ChartOrientation.h"
#include "uv/TriangleRaster.h"
#include "uv/UvPredicates.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace qvn {

// ---- PackingBitGrid ----------------------------------------------------------------------

void PackingBitGrid::reset(std::uint32_t width, std::uint32_t height)
{
    width_ = width;
    height_ = height;
    // Rounds up to whole words, so a width of 65 takes two words per row. Cell x is bit x % 64 of
    // word x / 64, and the bits past the width in a row's last word must stay clear: countSet and
    // the run and window code read whole words.
    wordsPerRow_ = (width + 63) / 64;
    words_.assign(std::uint64_t(height) * wordsPerRow_, 0);
}

// The coordinates are not checked; x must be below the width and y below the height.
bool PackingBitGrid::get(std::uint32_t x, std::uint32_t y) const
{
    return (words_[std::uint64_t(y) * wordsPerRow_ + x / 64] >> (x % 64)) & 1u;
}

// This is a plain read and write of a whole word, so threads may set cells at the same time only
// if they work on different rows.
void PackingBitGrid::set(std::uint32_t x, std::uint32_t y)
{
    words_[std::uint64_t(y) * wordsPerRow_ + x / 64] |= std::uint64_t(1) << (x % 64);
}

std::uint64_t PackingBitGrid::countSet() const
{
    std::uint64_t count = 0;
    for (std::uint64_t word : words_)
        count += std::uint64_t(std::popcount(word));
    return count;
}

// The bits of a row's last word that belong to cells: width 70 uses 6 bits and gives 63. A width
// that is a multiple of 64 fills the word, and without its own case the formula would give 0 and
// wipe the word.
std::uint64_t PackingBitGrid::lastWordMask() const
{
    const std::uint32_t used = width_ % 64;
    return used == 0 ? ~std::uint64_t(0) : (std::uint64_t(1) << used) - 1;
}

// Adds the raster's set cells with its corner at (x, y) and cuts off what passes the right or
// bottom edge; cells already set stay set. At x = 70 the shift is 6, so the low 58 bits of a
// source word go to word 1 and its top 6 bits to word 2.
void PackingBitGrid::stamp(std::uint32_t x, std::uint32_t y, const PackingBitGrid& raster)
{
    if (x >= width_ || y >= height_)
        return;
    const std::uint32_t shift = x % 64;
    const std::uint32_t firstWord = x / 64;
    const std::uint32_t rows = std::min(raster.height_, height_ - y);
    for (std::uint32_t j = 0; j < rows; ++j) {
        std::uint64_t* row = &words_[std::uint64_t(y + j) * wordsPerRow_];
        const std::uint64_t* source = &raster.words_[std::uint64_t(j) * raster.wordsPerRow_];
        for (std::uint32_t k = 0; k < raster.wordsPerRow_; ++k) {
            const std::uint32_t target = firstWord + k;
            if (target >= wordsPerRow_)
                break;
            row[target] |= source[k] << shift;
            // With a shift of 0 nothing spills over, and a shift by 64 would be undefined.
            if (shift != 0 && target + 1 < wordsPerRow_)
                row[target + 1] |= source[k] >> (64 - shift);
        }
        // Bits shifted past the last column belong to no cell.
        row[wordsPerRow_ - 1] &= lastWordMask();
    }
}

// Each pass grows the set cells by one cell in all eight directions, first along rows and then
// across them, with the second step reading the first one's result so that diagonals are covered.
// After n = 2 a lone cell has become a block of 5 by 5. Growth stops at the grid's edges, and n of
// 0 or less changes nothing.
void PackingBitGrid::dilate(std::int32_t n)
{
    if (wordsPerRow_ == 0 || height_ == 0)
        return;
    std::vector<std::uint64_t> horizontal(words_.size());
    const std::uint64_t mask = lastWordMask();
    for (std::int32_t pass = 0; pass < n; ++pass) {
        for (std::uint32_t j = 0; j < height_; ++j) {
            const std::uint64_t* row = &words_[std::uint64_t(j) * wordsPerRow_];
            std::uint64_t* out = &horizontal[std::uint64_t(j) * wordsPerRow_];
            for (std::uint32_t k = 0; k < wordsPerRow_; ++k) {
                // Bit 0 is a word's leftmost cell, so a left shift moves cells one column to the
                // right; bit 63 of the previous word carries over into bit 0.
                const std::uint64_t fromLeft = (row[k] << 1) | (k > 0 ? row[k - 1] >> 63 : 0);
                const std::uint64_t fromRight = (row[k] >> 1) | (k + 1 < wordsPerRow_ ? row[k + 1] << 63 : 0);
                out[k] = row[k] | fromLeft | fromRight;
            }
            // The left shift can set the bit just past the last column, which has to be cleared
            // again.
            out[wordsPerRow_ - 1] &= mask;
        }
        for (std::uint32_t j = 0; j < height_; ++j) {
            std::uint64_t* out = &words_[std::uint64_t(j) * wordsPerRow_];
            const std::uint64_t* here = &horizontal[std::uint64_t(j) * wordsPerRow_];
            // The rows above and below are read from the horizontal copy, because rows of words_
            // are overwritten while this loop runs.
            const std::uint64_t* above = j > 0 ? here - wordsPerRow_ : nullptr;
            const std::uint64_t* below = j + 1 < height_ ? here + wordsPerRow_ : nullptr;
            for (std::uint32_t k = 0; k < wordsPerRow_; ++k)
                out[k] = here[k] | (above ? above[k] : 0) | (below ? below[k] : 0);
        }
    }
}

// Tells whether the raster can lie at (x, y) without meeting a set cell. The comparison with >=
// also keeps the last column and row out of reach: in a grid 64 wide, a raster of 10 fits up to x
// = 53, where it ends at column 62.
bool PackingBitGrid::fits(std::uint32_t x, std::uint32_t y, const PackingBitGrid& raster) const
{
    if (std::uint64_t(x) + raster.width_ >= width_ || std::uint64_t(y) + raster.height_ >= height_)
        return false;
    const std::uint32_t shift = x % 64;
    const std::uint32_t firstWord = x / 64;
    for (std::uint32_t j = 0; j < raster.height_; ++j) {
        const std::uint64_t* row = &words_[std::uint64_t(y + j) * wordsPerRow_];
        const std::uint64_t* source = &raster.words_[std::uint64_t(j) * raster.wordsPerRow_];
        for (std::uint32_t k = 0; k < raster.wordsPerRow_; ++k) {
            const std::uint32_t target = firstWord + k;
            // The bounds test above keeps target inside the row, so only the spill into the next
            // word needs a check.
            if ((source[k] << shift) & row[target])
                return false;
            if (shift != 0 && target + 1 < wordsPerRow_ && ((source[k] >> (64 - shift)) & row[target + 1]))
                return false;
        }
    }
    return true;
}

// ---- AtlasBitGrid ------------------------------------------------------------------------

void AtlasBitGrid::clearBox()
{
    // An inverted box: the minima start at kEmpty and the maxima at its negative, to be replaced
    // through min and max when the first chart is stamped.
    minX = minY = kEmpty;
    maxX = maxY = -kEmpty;
}

// Doubles both sides and copies the old cells to the same coordinates. Positions already handed
// out and the used box therefore stay valid, but window tables built on the grid must be rebuilt.
void AtlasBitGrid::enlarge()
{
    const PackingBitGrid old = grid;
    grid.reset(old.width() * 2, old.height() * 2);
    grid.stamp(0, 0, old);
}

// ---- Rasters -----------------------------------------------------------------------------

namespace {

// Rasters of this many cells and more are split into bands of rows that idle threads take
// over as tasks; smaller ones cost less than the tasks would.
constexpr std::int64_t kBandedRasterCells = std::int64_t(1) << 14;
// The last band may be shorter: 100 rows make 7 bands, the last one holding rows 96 to 99.
constexpr std::int32_t kBandRows = 16;

// Sets the cells of rows rowBegin .. rowEnd - 1 that the triangles touch; returns how many
// it set.
std::int32_t rasterizeRows(const std::vector<UvPoint>& corners, std::int32_t width, std::int32_t rowBegin,
                           std::int32_t rowEnd, PackingBitGrid& raster)
{
    std::int32_t coverage = 0;
    for (std::size_t t = 0; t + 2 < corners.size(); t += 3) {
        const UvPoint triangle[3] = {corners[t], corners[t + 1], corners[t + 2]};
        visitTriangleCellsInRows(triangle, width, rowBegin, rowEnd, [&](std::int32_t i, std::int32_t j) {
            // Neighbouring triangles touch common cells; the test counts each cell once.
            if (!raster.get(std::uint32_t(i), std::uint32_t(j))) {
                raster.set(std::uint32_t(i), std::uint32_t(j));
                ++coverage;
            }
        });
    }
    return coverage;
}

} // namespace

// Draws the chart with the lower corner of its UV box at cell (0, 0) and returns the number of
// cells touched. An extent of 2.25 units at 10 pixels per unit is 22.5 cells and takes 23 columns.
std::int32_t rasterizeChartBits(const Chart& chart, double pixelsPerUnitU, double pixelsPerUnitV,
                                PackingBitGrid& raster, std::int32_t& width, std::int32_t& height)
{
    const UvBox box = chartUvBounds(chart);
    width = std::int32_t(std::ceil((box.maxU - box.minU) * pixelsPerUnitU));
    height = std::int32_t(std::ceil((box.maxV - box.minV) * pixelsPerUnitV));
    // A chart without extent in one direction still gets one column or row.
    width = std::max(width, 1);
    height = std::max(height, 1);
    raster.reset(std::uint32_t(width), std::uint32_t(height));
    const std::uint64_t triangles = chart.uvIndices.size() / 3;
    // The corners are converted to cell units once, and the bands then only read them.
    std::vector<UvPoint> corners(3 * triangles);
    for (std::uint64_t t = 0; t < triangles; ++t)
        for (int c = 0; c < 3; ++c) {
            const UvPoint p = chartTriangleCorner(chart, t, c);
            corners[3 * t + std::uint64_t(c)] =
                UvPoint{(p.u - box.minU) * pixelsPerUnitU, (p.v - box.minV) * pixelsPerUnitV};
        }
    // The product is formed in 64 bits. A raster of 128 by 128 cells has exactly the limit's 16384
    // and is already split.
    if (std::int64_t(width) * height < kBandedRasterCells)
        return rasterizeRows(corners, width, 0, height, raster);

    // Each band writes only its own rows (a row holds whole words), and the bands' counts add
    // up in band order: the raster and its coverage do not depend on the threads.
    const std::int32_t bands = (height + kBandRows - 1) / kBandRows;
    std::vector<std::int32_t> bandCoverage(std::size_t(bands), 0);
#pragma omp taskloop grainsize(1) default(shared)
    for (std::int32_t b = 0; b < bands; ++b)
        bandCoverage[std::size_t(b)] =
            rasterizeRows(corners, width, b * kBandRows, std::min(height, (b + 1) * kBandRows), raster);
    // The taskloop waits for its tasks before it ends, so each band's count is written by now.
    std::int32_t coverage = 0;
    for (std::int32_t count : bandCoverage)
        coverage += count;
    return coverage;
}

// ---- Placement ---------------------------------------------------------------------------

namespace {

// Both corners belong to the box, hence the + 1; 64-bit operands keep large atlases from
// overflowing.
std::int64_t boxCells(std::int64_t minX, std::int64_t minY, std::int64_t maxX, std::int64_t maxY)
{
    return (maxX - minX + 1) * (maxY - minY + 1);
}

// Growth of the used box when it must also hold the footprint (x, y) .. (x + w - 1, y + h - 1);
// with an empty box, the footprint's own cell count.
std::int64_t usedBoxGrowth(const AtlasBitGrid& atlas, std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h)
{
    if (atlas.boxEmpty())
        return w * h;
    // A used box of 0..9 by 0..9 has 100 cells. A footprint of 5 by 5 at (8, 0) widens it to
    // 0..12, which makes 130 cells and a growth of 30.
    const std::int64_t before = boxCells(atlas.minX, atlas.minY, atlas.maxX, atlas.maxY);
    const std::int64_t after =
        boxCells(std::min<std::int64_t>(atlas.minX, x), std::min<std::int64_t>(atlas.minY, y),
                 std::max<std::int64_t>(atlas.maxX, x + w - 1), std::max<std::int64_t>(atlas.maxY, y + h - 1));
    return std::max<std::int64_t>(after - before, 0);
}

// The 64 bits of a row of words that start at bit `offset`; bits past the row are clear.
std::uint64_t bitsAt(const std::uint64_t* row, std::uint32_t wordsPerRow, std::uint64_t offset)
{
    // Offset 70 gives word 1 and shift 6: the upper 58 bits of word 1 become the low bits and the
    // first 6 bits of word 2 fill the top. Words past the row read as 0, so callers may ask for
    // positions beyond the edge.
    const std::uint64_t word = offset >> 6;
    const std::uint32_t shift = std::uint32_t(offset & 63);
    const std::uint64_t low = word < wordsPerRow ? row[word] : 0;
    // A shift of 0 needs no second word, and shifting that word by 64 would be undefined.
    if (shift == 0)
        return low;
    const std::uint64_t high = word + 1 < wordsPerRow ? row[word + 1] : 0;
    return (low >> shift) | (high << (64 - shift));
}

} // namespace

std::uint64_t PackingBitGrid::bitsAt(std::uint32_t x, std::uint32_t y) const
{
    return qvn::bitsAt(&words_[std::uint64_t(y) * wordsPerRow_], wordsPerRow_, x);
}

namespace {

// The value must be at least 1, as 0 would give -1; 5 gives 2.
std::int32_t floorLog2(std::uint32_t value) { return std::int32_t(std::bit_width(value)) - 1; }

// The set cells of each raster row as runs of consecutive cells.
struct RasterRuns {
    struct Run {
        std::uint32_t start = 0;
        std::uint32_t length = 0;
    };
    std::vector<std::vector<Run>> rows;
    // The longest run decides how many window levels a search needs; runCount goes into the
    // estimate of its work.
    std::uint32_t longest = 0;
    std::uint64_t runCount = 0;

    explicit RasterRuns(const PackingBitGrid& raster) : rows(raster.height())
    {
        const std::uint32_t words = raster.wordsPerRow();
        for (std::uint32_t j = 0; j < raster.height(); ++j) {
            const std::uint64_t* row = &raster.words()[std::uint64_t(j) * words];
            std::uint32_t i = 0;
            while (i < raster.width()) {
                const std::uint64_t bits = bitsAt(row, words, i);
                if (bits == 0) {
                    // None of the next 64 cells is set, so all of them can be skipped.
                    i += 64;
                    continue;
                }
                if ((bits & 1) == 0) {
                    i += std::uint32_t(std::countr_zero(bits));
                    continue;
                }
                const std::uint32_t start = i;
                // A run can be longer than one read: with 100 set cells the first read counts 64
                // and the second 36, which ends the loop.
                for (std::uint32_t ones = 64; ones == 64;) {
                    ones = std::uint32_t(std::countr_one(bitsAt(row, words, i)));
                    i += ones;
                }
                i = std::min(i, raster.width());
                rows[j].push_back(Run{start, i - start});
                ++runCount;
                longest = std::max(longest, i - start);
            }
        }
    }
};

// For every atlas row and level k, bit c tells whether any of the cells c .. c + 2^k - 1 of
// the row is set. A run of L set raster cells then meets the atlas at position x exactly when
// one of two level-floor(log2 L) windows is set, so one row of positions is tested 64 at a time.
class AtlasWindows {
public:
    // Holds a reference, so the atlas must outlive this object, and changes to the grid are not
    // noticed by themselves.
    explicit AtlasWindows(const AtlasBitGrid& atlas) : atlas_(atlas) {}

    const std::uint64_t* row(std::int32_t level, std::uint32_t y) const
    {
        const PackingBitGrid& grid = atlas_.grid;
        // Level 0 is the grid's own row, since a window of one cell is the cell itself.
        if (level == 0)
            return &grid.words()[std::uint64_t(y) * grid.wordsPerRow()];
        return &levels_[std::size_t(level - 1)][std::uint64_t(y) * grid.wordsPerRow()];
    }

    // Makes levels 0 .. floor(log2 length) available.
    void require(std::uint32_t length)
    {
        // A longest run of 100 needs level 6, windows of 64 cells; a length of 1 or 0 needs just
        // the grid.
        const std::int32_t wanted = length > 1 ? floorLog2(length) : 0;
        while (std::int32_t(levels_.size()) < wanted) {
            levels_.emplace_back(atlas_.grid.words().size());
            // The new level's number equals the vector's size after the append, and it is computed
            // from the level before it, so levels are added in rising order.
            refreshLevel(std::int32_t(levels_.size()), 0, atlas_.grid.height());
        }
    }

    // Recomputes rows y0 .. y1 - 1 of every level after the grid changed there.
    void refreshRows(std::uint32_t y0, std::uint32_t y1)
    {
        // A footprint can hang over the bottom edge, so callers may pass an end past the last row.
        y1 = std::min(y1, atlas_.grid.height());
        // The order matters: each level is computed from the one below, which must be up to date
        // first.
        for (std::int32_t level = 1; level <= std::int32_t(levels_.size()); ++level)
            refreshLevel(level, y0, y1);
    }

    // Rebuilds every level after the grid changed size.
    void rebuild()
    {
        // A wider grid has more words per row, so the tables need their new size before rows are
        // computed.
        for (auto& level : levels_)
            level.assign(atlas_.grid.words().size(), 0);
        refreshRows(0, atlas_.grid.height());
    }

private:
    void refreshLevel(std::int32_t level, std::uint32_t y0, std::uint32_t y1)
    {
        const std::uint32_t words = atlas_.grid.wordsPerRow();
        const std::uint64_t half = std::uint64_t(1) << (level - 1);
        std::vector<std::uint64_t>& out = levels_[std::size_t(level - 1)];
        for (std::uint32_t y = y0; y < y1; ++y) {
            const std::uint64_t* below = row(level - 1, y);
            std::uint64_t* target = &out[std::uint64_t(y) * words];
            // A window of 2^level cells is two windows of half that size side by side. At level 3,
            // cells c to c + 3 come from level 2 at c and cells c + 4 to c + 7 from level 2 at c +
            // 4.
            for (std::uint32_t k = 0; k < words; ++k)
                target[k] = below[k] | bitsAt(below, words, std::uint64_t(k) * 64 + half);
        }
    }

    const AtlasBitGrid& atlas_;
    // Entry k holds level k + 1, laid out in the same rows and words as the grid.
    std::vector<std::vector<std::uint64_t>> levels_;
};

// Word operations of a search below which it runs on the calling thread.
constexpr std::uint64_t kParallelWork = std::uint64_t(1) << 20;

// The result for one row; column stays -1 when the raster fits nowhere in it.
struct RowChoice {
    std::int32_t column = -1;
    std::int64_t cost = std::numeric_limits<std::int64_t>::max();
};

// The best column of row y among x0 .. x1: where the raster at (x + p, y + p) meets no set
// atlas cell, the lowest box growth, leftmost first. `blocked` is scratch of the row's words.
RowChoice searchRow(const AtlasBitGrid& atlas, const AtlasWindows& windows, const RasterRuns& runs, std::int32_t x0,
                    std::int32_t x1, std::int32_t y, std::int64_t w, std::int64_t h,
                    std::vector<std::uint64_t>& blocked)
{
    RowChoice choice;
    const std::int32_t p = atlas.padding;
    const std::uint32_t words = atlas.grid.wordsPerRow();
    const std::uint32_t firstWord = std::uint32_t(x0) / 64;
    const std::uint32_t lastWord = std::uint32_t(x1) / 64;
    const std::uint32_t count = lastWord - firstWord + 1;
    // The candidate positions x0 .. x1 as bits of the words firstWord .. lastWord.
    auto candidates = [&](std::uint32_t k) {
        const std::uint32_t word = firstWord + k;
        std::uint64_t mask = ~std::uint64_t(0);
        if (word == firstWord)
            mask &= ~std::uint64_t(0) << (std::uint32_t(x0) % 64);
        // When x1 falls on bit 63 the word is used to its end, and the shift by 64 it would need
        // is undefined.
        if (word == lastWord && std::uint32_t(x1) % 64 != 63)
            mask &= (std::uint64_t(1) << (std::uint32_t(x1) % 64 + 1)) - 1;
        return mask;
    };
    // Bit c of blocked[k] stands for the position (firstWord + k) * 64 + c and is set once any run
    // collides there.
    blocked.assign(count, 0);
    for (std::uint32_t j = 0; j < runs.rows.size(); ++j) {
        if (runs.rows[j].empty())
            continue;
        // y is the top of the padded footprint; the raster itself starts p rows below.
        const std::uint32_t atlasRow = std::uint32_t(y + p) + j;
        for (const RasterRuns::Run& run : runs.rows[j]) {
            const std::int32_t level = floorLog2(run.length);
            const std::uint64_t* window = windows.row(level, atlasRow);
            const std::uint64_t first = std::uint64_t(p) + run.start;
            // The second window ends where the run ends. A run of 5 cells at start 3 with p = 2
            // uses level 2: first is 5 and second is 6, so the windows cover 5..8 and 6..9,
            // together the run's cells 5..9.
            const std::uint64_t second = first + run.length - (std::uint64_t(1) << level);
            for (std::uint32_t k = 0; k < count; ++k) {
                const std::uint64_t base = std::uint64_t(firstWord + k) * 64;
                // Reading the window row at base + first lines up its bit c with position base +
                // c, which tests 64 positions in one operation.
                blocked[k] |= bitsAt(window, words, base + first) | bitsAt(window, words, base + second);
            }
        }
        // Once every candidate is blocked, the remaining raster rows cannot free one again.
        bool open = false;
        for (std::uint32_t k = 0; k < count && !open; ++k)
            open = (~blocked[k] & candidates(k)) != 0;
        if (!open)
            return choice;
    }
    // The box width is smallest from minX on and grows with every column past flatEnd, so a
    // free position past it cannot be beaten by one further right.
    const std::int64_t flatEnd = atlas.boxEmpty() ? x0 : std::max<std::int64_t>(atlas.minX, atlas.maxX - w + 1);
    for (std::uint32_t k = 0; k < count; ++k) {
        std::uint64_t free = ~blocked[k] & candidates(k);
        while (free != 0) {
            const std::int32_t x = std::int32_t((firstWord + k) * 64 + std::uint32_t(std::countr_zero(free)));
            // Clears the lowest set bit, so positions are visited from left to right, and the
            // strict comparison below keeps the leftmost of equal ones.
            free &= free - 1;
            const std::int64_t growth = usedBoxGrowth(atlas, x, y, w, h);
            if (choice.column < 0 || growth < choice.cost)
                choice = RowChoice{x, growth};
            if (choice.cost == 0 || x >= flatEnd)
                return choice;
        }
    }
    return choice;
}

// Lowers an atomic to value when value is smaller.
template <class T>
void lowerTo(std::atomic<T>& target, T value)
{
    // A failed exchange loads the current value into seen, so the loop ends as soon as another
    // thread has stored something at least as low. Relaxed order is enough because the value is
    // used only to skip rows.
    T seen = target.load(std::memory_order_relaxed);
    while (value < seen && !target.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
    }
}

// Searches the positions x0..x1 by y0..y1, ends included, and replaces the best result only by a
// strictly lower growth. bestCost is thus input as well as output, and calls over several regions
// can share it. The windows must already cover the raster's longest run.
bool searchWithWindows(std::int32_t x0, std::int32_t x1, std::int32_t y0, std::int32_t y1, const AtlasBitGrid& atlas,
                       const AtlasWindows& windows, const PackingBitGrid& raster, const RasterRuns& runs,
                       std::int64_t& bestCost, std::int32_t& bestX, std::int32_t& bestY, bool& zeroCost)
{
    bool improved = false;
    const std::int32_t p = atlas.padding;
    // Positions where the raster would reach the last column or row never fit.
    const std::int64_t lastX = std::int64_t(atlas.grid.width()) - raster.width() - p - 1;
    const std::int64_t lastY = std::int64_t(atlas.grid.height()) - raster.height() - p - 1;
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::int32_t(std::min<std::int64_t>(x1, lastX));
    y1 = std::int32_t(std::min<std::int64_t>(y1, lastY));
    if (y1 >= y0 && x1 >= x0) {
        const std::int32_t rows = y1 - y0 + 1;
        // Every row has its own slot, so threads never write to the same entry.
        std::vector<RowChoice> choices(static_cast<std::size_t>(rows));
        // Rows below the first row offering cost 0 cannot win: ties go to the lowest row.
        std::atomic<std::int32_t> firstZeroRow{y1 + 1};
        // Nor can a row whose least possible growth is above a growth found already.
        std::atomic<std::int64_t> lowestFound{std::numeric_limits<std::int64_t>::max()};
        const std::int64_t w = std::int64_t(raster.width()) + 2 * p;
        const std::int64_t h = std::int64_t(raster.height()) + 2 * p;
        // Over a row, the growth is least at minX (the box width cannot be smaller there).
        const std::int64_t leastX = atlas.boxEmpty() ? x0 : std::clamp<std::int64_t>(atlas.minX, x0, x1);
        // Threads pay off only for enough work: a parallel region costs more than a few rows.
        const std::uint64_t work = std::uint64_t(rows) * (runs.runCount + 1) * (std::uint32_t(x1 - x0) / 64 + 1);
#pragma omp parallel if (work > kParallelWork)
        {
            std::vector<std::uint64_t> blocked;
#pragma omp for schedule(static, 1)
            // Rows are dealt out one at a time, so the first rows are shared among the threads and
            // the bounds they find can spare work further down.
            for (std::int32_t y = y0; y <= y1; ++y) {
                if (y > firstZeroRow.load(std::memory_order_relaxed))
                    continue;
                // A row whose bound equals the growth found is still searched, as it may lie above
                // the row that found it and win the tie. Skipped rows therefore cannot change the
                // result, whatever the timing of the threads.
                if (usedBoxGrowth(atlas, leastX, y, w, h) > lowestFound.load(std::memory_order_relaxed))
                    continue;
                const RowChoice choice = searchRow(atlas, windows, runs, x0, x1, y, w, h, blocked);
                choices[std::size_t(y - y0)] = choice;
                if (choice.column < 0)
                    continue;
                lowerTo(lowestFound, choice.cost);
                if (choice.cost == 0) {
                    QVN_CRITICAL
                    lowerTo(firstZeroRow, y);
                }
            }
        }
        // The rows are compared in order after the parallel part, so the first row with the lowest
        // cost wins.
        for (std::int32_t k = 0; k < rows; ++k) {
            const RowChoice& choice = choices[std::size_t(k)];
            if (choice.column >= 0 && choice.cost < bestCost) {
                bestCost = choice.cost;
                bestX = choice.column;
                bestY = y0 + k;
                improved = true;
            }
        }
    }
    // Also true when bestCost was already 0 on entry.
    zeroCost = bestCost == 0;
    return improved;
}

void stampWithWindows(AtlasBitGrid& atlas, AtlasWindows& windows, std::int32_t x, std::int32_t y,
                      const PackingBitGrid& raster)
{
    stampChartFast64(atlas, x, y, raster);
    // Without this the next search would read the old windows and take the new chart's cells for
    // free. The range covers the footprint's height, the raster plus padding on both sides.
    windows.refreshRows(std::uint32_t(y), std::uint32_t(y) + raster.height() + 2 * std::uint32_t(atlas.padding));
}

// Chooses a variant and a position, stamps it and fills in the record's x, y and variant. x and y
// are the corner of the padded footprint, so the raster lies p cells further in. When no place is
// found it returns false and leaves the grid and the record as they were.
bool placeWithWindows(AtlasBitGrid& atlas, AtlasWindows& windows, Fast64ChartRecord& record)
{
    const std::int32_t p = atlas.padding;
    const std::int64_t atlasW = atlas.grid.width();
    const std::int64_t atlasH = atlas.grid.height();
    // The first chart needs no search: the variant with the fewest cells in its box wins, the
    // earlier one on a tie, and it goes to (p, p).
    if (atlas.boxEmpty()) {
        std::int32_t chosen = -1;
        std::int64_t smallest = 0;
        for (std::int32_t v = 0; v < record.builtCount; ++v) {
            if (record.widths[v] + p > atlasW || record.heights[v] + p > atlasH)
                continue;
            const std::int64_t product = std::int64_t(record.widths[v]) * record.heights[v];
            if (chosen < 0 || product < smallest) {
                chosen = v;
                smallest = product;
            }
        }
        if (chosen < 0)
            return false;
        stampWithWindows(atlas, windows, p, p, record.rasters[chosen]);
        record.x = record.y = p;
        record.variant = chosen;
        return true;
    }
    // The variants search the atlas's used box at once; each keeps its own best position.
    // Only a variant that finds none there, with no variant before it having found one,
    // searches further out, one after the other as the variants come.
    const std::int32_t built = record.builtCount;
    std::array<std::int64_t, 4> costs{};
    std::array<std::int32_t, 4> xs{};
    std::array<std::int32_t, 4> ys{};
    std::array<bool, 4> foundInBox{};
    std::array<bool, 4> zeroInBox{};
    // The runs have no default constructor, so the slots start out empty and are filled in
    // parallel.
    std::array<std::optional<RasterRuns>, 4> runs;
#pragma omp parallel for schedule(dynamic, 1) if (built > 1)
    for (std::int32_t v = 0; v < built; ++v)
        runs[std::size_t(v)].emplace(record.rasters[v]);
    // This appends to the tables that the parallel search below reads, so it runs on one thread
    // and before that search.
    for (std::int32_t v = 0; v < built; ++v)
        windows.require(runs[std::size_t(v)]->longest);
#pragma omp parallel for schedule(dynamic, 1) if (built > 1)
    for (std::int32_t v = 0; v < built; ++v) {
        const auto k = std::size_t(v);
        // Stands for no position found; only a lower growth replaces it, and the choice at the end
        // skips variants that still have it.
        costs[k] = 2147483647;
        foundInBox[k] = searchWithWindows(0, atlas.maxX, 0, atlas.maxY, atlas, windows, record.rasters[v], *runs[k],
                                          costs[k], xs[k], ys[k], zeroInBox[k]);
    }
    bool found = false;
    for (std::int32_t v = 0; v < built; ++v) {
        const auto k = std::size_t(v);
        found |= foundInBox[k];
        // If variant 0 finds nothing in the box and variant 1 does, variant 0 still searches
        // outside, because variant 1's find is not counted until its own turn.
        if (zeroInBox[k] || found)
            continue;
        const PackingBitGrid& raster = record.rasters[v];
        // This limit can lie beyond the last usable column; searchWithWindows lowers it to what
        // the raster allows.
        const std::int32_t xLimit = std::int32_t(atlasW - record.widths[v] + 2 * p);
        const std::int32_t yLimit = std::int32_t(atlasH - record.heights[v] + 2 * p);
        auto search = [&](std::int32_t x0, std::int32_t x1, std::int32_t y0, std::int32_t y1, bool& zero) {
            // The regions share one best cost per variant, so a later region must be strictly
            // better to replace an earlier find.
            found |= searchWithWindows(x0, x1, y0, y1, atlas, windows, raster, *runs[k], costs[k], xs[k], ys[k], zero);
        };
        bool zero = false;
        if (xLimit >= 0) {
            // The outer area is searched in three parts: right of the used box, below it, and the
            // corner beyond both.
            search(atlas.maxX + 1, xLimit, 0, atlas.maxY, zero);
            if (zero)
                continue;
        }
        if (yLimit >= 0) {
            search(0, atlas.maxX, atlas.maxY + 1, yLimit, zero);
            if (zero)
                continue;
        }
        if (xLimit >= 0 && yLimit >= 0)
            search(atlas.maxX + 1, xLimit, atlas.maxY + 1, yLimit, zero);
    }
    if (!found)
        return false;
    // The lowest growth wins, and the lower variant number on a tie.
    std::int32_t chosen = -1;
    for (std::int32_t v = 0; v < record.builtCount; ++v)
        if (costs[v] < 2147483647 && (chosen < 0 || costs[v] < costs[chosen]))
            chosen = v;
    if (chosen < 0)
        return false;
    stampWithWindows(atlas, windows, xs[chosen], ys[chosen], record.rasters[chosen]);
    record.x = xs[chosen];
    record.y = ys[chosen];
    record.variant = chosen;
    return true;
}

} // namespace

// Marks the chart's cells together with a border of padding cells, with (x, y) as the corner of
// that footprint. As later rasters are tested without a border of their own, this border is what
// keeps charts p cells apart.
void stampChartFast64(AtlasBitGrid& atlas, std::int32_t x, std::int32_t y, const PackingBitGrid& raster)
{
    const std::int32_t p = atlas.padding;
    PackingBitGrid footprint;
    // The margin leaves room for the growth: a raster of 10 by 4 with p = 2 gets a footprint of 14
    // by 8, which the dilation can fill up to its edges.
    footprint.reset(raster.width() + 2 * std::uint32_t(p), raster.height() + 2 * std::uint32_t(p));
    footprint.stamp(std::uint32_t(p), std::uint32_t(p), raster);
    footprint.dilate(p);
    atlas.grid.stamp(std::uint32_t(x), std::uint32_t(y), footprint);
    // The box holds only cells of the grid: a footprint may reach past its right or bottom edge.
    const std::int32_t lastX =
        std::min<std::int32_t>(x + std::int32_t(footprint.width()) - 1, std::int32_t(atlas.grid.width()) - 1);
    const std::int32_t lastY =
        std::min<std::int32_t>(y + std::int32_t(footprint.height()) - 1, std::int32_t(atlas.grid.height()) - 1);
    atlas.minX = std::min(atlas.minX, x);
    atlas.minY = std::min(atlas.minY, y);
    atlas.maxX = std::max(atlas.maxX, lastX);
    atlas.maxY = std::max(atlas.maxY, lastY);
}

// A single search with window tables built just for it. The caller must set bestCost beforehand,
// since only a lower growth is accepted.
bool searchPlacementFast64(std::int32_t x0, std::int32_t x1, std::int32_t y0, std::int32_t y1,
                           const AtlasBitGrid& atlas, const PackingBitGrid& raster, std::int64_t& bestCost,
                           std::int32_t& bestX, std::int32_t& bestY, bool& zeroCost)
{
    const RasterRuns runs(raster);
    AtlasWindows windows(atlas);
    windows.require(runs.longest);
    return searchWithWindows(x0, x1, y0, y1, atlas, windows, raster, runs, bestCost, bestX, bestY, zeroCost);
}

// Builds the tables anew on each call, whereas packChartsFast64 keeps one set for all its charts.
bool placeChartFast64(AtlasBitGrid& atlas, Fast64ChartRecord& record)
{
    AtlasWindows windows(atlas);
    return placeWithWindows(atlas, windows, record);
}

// ---- Packing -----------------------------------------------------------------------------

namespace {

struct SortEntry {
    Chart* chart = nullptr;
    double area = 0.0;
    double boxArea = 0.0;
    double longest = 0.0;
    // The packing order, largest first: a box area of 2, an area of 1 and a longest side of 4 give
    // 4 + 1 + 2 = 7.
    double key() const { return 2.0 * boxArea + area + 0.5 * longest; }
};

void report(CommonProgressUpdate* progress, double percent)
{
    if (progress)
        progress->update(percent);
}

// A dropped chart keeps the size of its UV array, but all its points move to (0, 0).
void dropChart(Chart& chart) { std::fill(chart.uvs.begin(), chart.uvs.end(), 0.0); }

// Scales, orients and measures one chart; false when it is dropped.
bool prepareChart(Chart& chart, double targetArea, SortEntry& entry)
{
    double area = chartUvArea(chart);
    // Written as a negation so that NaN is refused along with zero and negative areas.
    if (!std::isfinite(area) || !(area > 0.0))
        return false;
    double minU = 0.0, minV = 0.0, maxU = 0.0, maxV = 0.0;
    chartUvExtent(chart, minU, minV, maxU, maxV);
    const double du = maxU - minU;
    const double dv = maxV - minV;
    double longest = std::fabs(std::max(du, dv));
    double boxArea = std::fabs(du * dv);
    // A long sliver with almost no area would be blown up by the scale below: an area of 1e-14 and
    // a target of 1 give a factor of ten million.
    if (area < 1e-12 && longest > 0.01)
        return false;
    // The chart's own scale takes precedence. Otherwise the factor brings its area to the target:
    // area 4 and target 1 give 0.5.
    const double scale = chart.packingScale > 0.0 ? chart.packingScale : std::sqrt(targetArea / area);
    scaleUvs(chart.uvs, scale);
    area *= scale * scale;
    boxArea *= scale * scale;
    longest *= scale;
    // A target area of 0 gives scale 0 and area 0, and the chart is dropped here.
    if (!(area > 0.0))
        return false;
    // The entry keeps the box area and longest side measured before this turn.
    orientChartToMinimalRectangle(chart);
    entry = SortEntry{&chart, area, boxArea, longest};
    return true;
}

// Counts rasterized triangles across all charts. It is shared by the builds, which update it
// inside a critical section.
struct VariantProgress {
    CommonProgressUpdate* progress = nullptr;
    double denominator = 1.0;
    double done = 0.0;
};

void buildVariantsReporting(Chart& chart, Fast64ChartRecord& record, std::int32_t variantCount, double side,
                            double pixelsPerUnit, VariantProgress& shared)
{
    const DoubleVector original = chart.uvs;
    bool shrunk = false;
    const double triangles = double(chart.uvIndices.size() / 3);
    for (std::int32_t i = 0; i < variantCount; ++i) {
        // Variant i is a turn by i quarters of a full circle.
        record.angles[i] = (i % 4) * 6.283185307179586 * 0.25;
        rotateUvs(chart.uvs, record.angles[i]);
        const UvBox box = uvBoundsOf(chart.uvs);
        const double longest = std::max(box.maxU - box.minU, box.maxV - box.minV);
        // Limits the longest side to a little under 0.95 * side. With side 10 and longest 20 the
        // factor is 9.5 / 20.2, about 0.47, and the chart ends up about 9.4 long.
        if (longest > 0.95 * side) {
            record.scales[i] = 0.95 * side / (longest * 1.01);
            scaleUvs(chart.uvs, record.scales[i]);
            shrunk = true;
        }
        record.coverage[i] = rasterizeChartBits(chart, pixelsPerUnit, pixelsPerUnit, record.rasters[i],
                                                record.widths[i], record.heights[i]);
        // Placement looks only at the first builtCount variants, so the record must come in with a
        // count of 0.
        ++record.builtCount;
        // Each variant starts from the unturned UVs, and the chart leaves unchanged;
        // mapLayoutToUnitSquare later repeats the chosen turn and scale.
        chart.uvs = original;
        QVN_CRITICAL
        {
            shared.done += triangles;
            report(shared.progress, shared.done * 15.0 / shared.denominator);
        }
        const bool small = record.widths[i] < 7 && record.heights[i] < 7;
        const bool dense = i >= 1 && double(record.coverage[i]) / (double(record.widths[i]) * record.heights[i]) > 0.6;
        // Further turns are left out for a raster under 7 cells on both sides, or from the second
        // variant on when more than 60 percent of its box is covered, such as 61 cells of 10 by
        // 10. The progress count then stays below its full share.
        if (small || dense)
            break;
    }
    if (shrunk) {
        QVN_CRITICAL
        logWarning(4) << "Scaled stretched input chart to match atlas dimensions." << std::endl;
    }
}

// Rewrites the placed charts' uvs into the unit square.
void mapLayoutToUnitSquare(const std::vector<Chart*>& charts, const std::vector<Fast64ChartRecord>& records,
                           double pixelsPerUnit, std::int32_t padding, double aspect, bool stretchToFill)
{
    const double largest = std::numeric_limits<double>::max();
    double loU = largest, loV = largest, hiU = -largest, hiV = -largest;
    for (std::size_t k = 0; k < charts.size(); ++k) {
        Chart& chart = *charts[k];
        const Fast64ChartRecord& record = records[k];
        // The same turn and scale, in the same order, as when the raster was built; otherwise the
        // chart would not match the cells reserved for it.
        rotateUvs(chart.uvs, record.angles[record.variant]);
        scaleUvs(chart.uvs, record.scales[record.variant]);
        const UvBox box = chartUvBounds(chart);
        // record.x is the footprint's corner, not the raster's. Leaving out the padding moves
        // every chart by the same amount, so distances between charts are kept, and the common
        // offset disappears when loU and loV are subtracted.
        const double tu = record.x / pixelsPerUnit - box.minU;
        const double tv = record.y / pixelsPerUnit - box.minV;
        translateUvs(chart.uvs, tu, tv);
        loU = std::min(loU, tu + box.minU);
        loV = std::min(loV, tv + box.minV);
        hiU = std::max(hiU, tu + box.maxU);
        hiV = std::max(hiV, tv + box.maxV);
    }
    // Half the padding in UV units is left around the whole layout: padding 2 at 100 pixels per
    // unit gives 0.01.
    const double border = padding * 0.5 / pixelsPerUnit;
    loU -= border;
    loV -= border;
    hiU += border;
    hiV += border;
    const double du = hiU - loU;
    const double dv = hiV - loV;
    double gu = du;
    double gv = dv;
    if (!stretchToFill) {
        // The shorter range is widened to the wanted aspect so that charts are not distorted. With
        // du = 4, dv = 1 and aspect 2, gu is 4 and gv is 2, and the layout fills the lower half of
        // v.
        if (du > dv * aspect) {
            gu = du;
            gv = du / aspect;
        } else {
            gu = dv * aspect;
            gv = dv;
        }
    }
    for (Chart* chart : charts) {
        DoubleVector& uvs = chart->uvs;
        for (std::uint64_t k = 0; k + 1 < uvs.size(); k += 2) {
            uvs[k] = (uvs[k] - loU) / gu;
            uvs[k + 1] = (uvs[k + 1] - loV) / gv;
        }
    }
}

} // namespace

void buildFast64Variants(Chart& chart, Fast64ChartRecord& record, std::int32_t variantCount, double side,
                         double pixelsPerUnit)
{
    // Without a progress object nothing is reported, and the default denominator of 1 keeps the
    // division valid.
    VariantProgress none;
    buildVariantsReporting(chart, record, variantCount, side, pixelsPerUnit, none);
}

// Computes the grid size and padding in cells, or returns false when no usable grid results. width
// and height are written only on success, padding possibly before a refusal.
bool fast64AtlasSize(double aspect, std::int32_t pixelDistance, std::int32_t resolution, std::uint32_t& width,
                     std::uint32_t& height, std::int32_t& padding)
{
    if (!(aspect > 0.0) || !std::isfinite(aspect))
        return false;
    padding = pixelDistance;
    // When the distance divides the resolution, one cell stands for that many pixels: resolution
    // 1024 and distance 4 give 256 cells and padding 1. Distance 3 does not divide 1024, so the
    // grid keeps 1024 cells with padding 3.
    if (pixelDistance > 1 && resolution % pixelDistance == 0) {
        resolution /= pixelDistance;
        padding = 1;
    }
    if (padding < 0)
        padding = 1;
    // The sides are computed in double so that a huge or non-finite aspect is refused instead
    // of overflowing.
    constexpr double kLargestSide = 1 << 24;
    double w = resolution;
    double h = resolution;
    // The resolution is the shorter side: 256 cells with aspect 2 give 512 by 256, with aspect 0.5
    // they give 256 by 512.
    if (aspect > 1.0)
        w = std::trunc(resolution * aspect);
    if (aspect < 1.0)
        h = std::trunc(resolution / aspect);
    // The negated comparisons also refuse NaN. The last one keeps the pixels per unit in
    // packChartsFast64 above zero.
    if (!(w >= 1.0) || !(h >= 1.0) || !(w <= kLargestSide) || !(h <= kLargestSide) || !((w + h) * 0.5 > 2.0 * padding))
        return false;
    width = std::uint32_t(w);
    height = std::uint32_t(h);
    return true;
}

// Packs the charts and leaves in the list those that were kept, in packing order. If the atlas
// size is refused, the list and the charts stay untouched.
void packChartsFast64(std::vector<Chart*>& charts, const DoubleVector& targetAreas, double aspect,
                      std::int32_t pixelDistance, std::int32_t resolution, bool stretchToFill, bool allowRotation,
                      CommonProgressUpdate* progress)
{
    if (charts.empty()) {
        report(progress, 100.0);
        return;
    }
    std::uint32_t atlasWidth = 0;
    std::uint32_t atlasHeight = 0;
    std::int32_t padding = 0;
    if (!fast64AtlasSize(aspect, pixelDistance, resolution, atlasWidth, atlasHeight, padding))
        return;
    const double width = atlasWidth;
    const double height = atlasHeight;

    AtlasBitGrid atlas;
    atlas.grid.reset(atlasWidth, atlasHeight);
    atlas.clearBox();
    atlas.padding = padding;
    report(progress, 0.0);

    const std::int32_t variantCount = allowRotation ? 4 : 1;
    VariantProgress shared;
    shared.progress = progress;
    shared.denominator = 0.0;
    std::vector<SortEntry> entries;
    double totalArea = 0.0;
    for (std::size_t k = 0; k < charts.size(); ++k) {
        Chart& chart = *charts[k];
        shared.denominator += double(variantCount) * double(chart.uvIndices.size() / 3);
        SortEntry entry;
        // A chart without a target area gets 0 and is dropped by prepareChart unless it has a
        // packing scale of its own.
        const double target = k < targetAreas.size() ? targetAreas[k] : 0.0;
        if (!prepareChart(chart, target, entry)) {
            dropChart(chart);
            continue;
        }
        entries.push_back(entry);
        totalArea += entry.area;
    }
    // The stable sort keeps charts with equal keys in input order, so the packing order does not
    // vary.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const SortEntry& a, const SortEntry& b) { return a.key() > b.key(); });
    charts.clear();
    for (const SortEntry& entry : entries)
        charts.push_back(entry.chart);

    // The square that the charts would fill to 60 percent: a total area of 0.6 gives side 1. With
    // no chart left the side is 0 and the function returns.
    const double side = std::sqrt(totalArea * 1.6666666666666667);
    if (side == 0.0 || !std::isfinite(side))
        return;
    // The mean atlas side less twice the padding spans one side: a grid of 256 by 256 with padding
    // 1 gives 254 cells.
    const double pixelsPerUnit = ((width + height) * 0.5 - 2.0 * padding) / side;
    if (shared.denominator <= 0.0)
        shared.denominator = 1.0;

    // One set of tables serves all charts; stampWithWindows keeps it current after each placement.
    AtlasWindows windows(atlas);
    const std::vector<Fast64ChartRecord> records = fitCharts<Fast64ChartRecord>(
        charts.size(),
        [&](std::size_t k, Fast64ChartRecord& record) {
            buildVariantsReporting(*charts[k], record, variantCount, side, pixelsPerUnit, shared);
        },
        [&](Fast64ChartRecord& record) { return placeWithWindows(atlas, windows, record); },
        [&] {
            // The grid must grow first, because the rebuild takes its sizes from it.
            atlas.enlarge();
            windows.rebuild();
        },
        [&](double percent) { report(progress, percent); });
    // Records and charts share the same index here, as both follow the sorted order.
    mapLayoutToUnitSquare(charts, records, pixelsPerUnit, padding, aspect, stretchToFill);
    report(progress, 100.0);
}

// Does nothing when metrics is null, so callers need no check of their own.
void recordPackingMetric(Metrics* metrics, const std::string& name, double value)
{
    if (metrics)
        metrics->setReal(name, value);
}

} // namespace qvn
