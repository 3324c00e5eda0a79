/*
 * Finds the mouse pointer by comparing pixels of screen frames, and keeps an estimate of its
 * place, shape and scale in pixels per mouse count. A measurement takes three frames, before a
 * move, after it and after the way back, and fills the PointerEstimate that the other functions
 * work on. Later the stored image is searched for in a new frame, or the place is just advanced by
 * the counts sent; both do nothing until a measurement has set `known`. A last function counts how
 * much of the image a frame shows at the estimated place. Frames are rows of 32-bit pixels without
 * padding, w pixels to a row.
 */
#include "mcp/mcp_pointer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// More changed pixels than this is scrolling or a redraw, not a pointer.
constexpr size_t kMaxChangedPixels = 0x4000;
// The shift search samples the changed pixels so that it makes about this
// many pixel tests, whatever the move and the picture.
constexpr int64_t kShiftTestBudget = 40000000;
// Limit in pixels for either side of the pointer's box, both when measuring and when searching for
// the image.
constexpr int32_t kLargestPointer = 48;

// Bounds are inclusive, so the width is max_col - min_col + 1. The starting values, with the
// maximum below the minimum, mark an empty box, and the first Add sets both corners from its
// pixel.
struct Box {
    int32_t min_col = 0, min_row = 0, max_col = -1, max_row = -1;
    void Add(int32_t col, int32_t row) {
        if (max_col < min_col) {
            min_col = max_col = col;
            min_row = max_row = row;
            return;
        }
        min_col = std::min(min_col, col);
        max_col = std::max(max_col, col);
        min_row = std::min(min_row, row);
        max_row = std::max(max_row, row);
    }
};

// Zero counts as positive, so an axis without movement is still searched, to the right or
// downwards.
int32_t Sign(int32_t v) { return v < 0 ? -1 : 1; }

// The displacement that carries the most changed pixels of `before` onto
// pixels of `after` that differ from `before`: where the pointer went.
// Candidates go away from the pointer's old place in the direction of the
// move, up to 8 pixels a count plus 8. Shifts that leave the screen can
// never score, so the window is cut to the screen; scores are kept in
// memory order per row so the inner loop runs over plain rows.
void EstimatePointerShift(const uint32_t* a, const uint32_t* b, int32_t w, int32_t h,
                          const std::vector<int32_t>& changed, int32_t dx, int32_t dy, int32_t& sx, int32_t& sy) {
    const int32_t sgx = Sign(dx), sgy = Sign(dy);
    // A move of 10 counts gives a window of 88 pixels. The sums are 64-bit because the product for
    // the stride below can exceed 32 bits.
    const int64_t full_x = 8 + 8 * static_cast<int64_t>(std::abs(dx));
    const int64_t full_y = 8 + 8 * static_cast<int64_t>(std::abs(dy));
    const int64_t n = static_cast<int64_t>(changed.size());
    // Takes every k-th changed pixel. With 16384 pixels and a window of 88 by 88, 16384 * 89 * 89
    // / 40000000 is 3, so k is 4. The + 1 keeps k at least 1, without which the loop would never
    // advance.
    const int64_t k = n * (full_y + 1) * (full_x + 1) / kShiftTestBudget + 1;
    const int32_t gx_max = static_cast<int32_t>(std::min<int64_t>(full_x, w - 1));
    const int32_t gy_max = static_cast<int32_t>(std::min<int64_t>(full_y, h - 1));
    const int32_t row_len = gx_max + 1;
    std::vector<int32_t> scores(static_cast<size_t>(gy_max + 1) * row_len, 0);
    for (int64_t i = 0; i < n; i += k) {
        const int32_t p = changed[static_cast<size_t>(i)];
        const int32_t col = p % w, row = p / w;
        const uint32_t colour = a[p];
        for (int32_t gy = 0; gy <= gy_max; ++gy) {
            const int32_t r = row + gy * sgy;
            // gy moves the row in one direction only, so once it leaves the screen all further
            // rows are outside too.
            if (r < 0 || r >= h) break;
            const uint32_t* brow = b + static_cast<size_t>(r) * w;
            const uint32_t* arow = a + static_cast<size_t>(r) * w;
            int32_t* srow = scores.data() + static_cast<size_t>(gy) * row_len;
            if (sgx > 0) {
                // Score slot gx for column col + gx.
                const int32_t last = std::min(col + gx_max, w - 1);
                // A hit needs the pixel's colour at the new place and a change there; otherwise a
                // plain background would match at nearly every shift. The comparisons are added as
                // 0 or 1, without a branch.
                for (int32_t c = col; c <= last; ++c) srow[c - col] += (brow[c] == colour) & (brow[c] != arow[c]);
            } else {
                // Score slot gx_max - gx for column col - gx.
                const int32_t first = std::max(col - gx_max, 0);
                // Slots run backwards here so that memory is still walked upwards. With gx_max 16
                // and col 20, column 17 lands in slot 13, which is gx 3.
                const int32_t base = gx_max - col;
                for (int32_t c = first; c <= col; ++c) srow[base + c] += (brow[c] == colour) & (brow[c] != arow[c]);
            }
        }
    }
    int32_t best = 0;
    sx = sy = 0;
    for (int32_t gy = 0; gy <= gy_max; ++gy) {
        for (int32_t gx = 0; gx <= gx_max; ++gx) {
            // A changed pixel has lost its colour at its own place, so the zero shift cannot
            // score. A result of 0,0 therefore means that no shift matched.
            if (gx == 0 && gy == 0) continue;
            const int32_t slot = sgx > 0 ? gx : gx_max - gx;
            const int32_t score = scores[static_cast<size_t>(gy) * row_len + slot];
            // Being strict, this keeps the first of equal scores, which is the one with the
            // smallest gy and then the smallest gx.
            if (score > best) {
                best = score;
                sx = gx * sgx;
                sy = gy * sgy;
            }
        }
    }
}

// Splits the changed pixels into the pointer's old place and its new one
// along the direction of the move, at the widest gap. False when there is
// no clear gap or a side is too small to be a pointer.
bool SplitMovedGroups(const std::vector<int32_t>& changed, int32_t w, int32_t dx, int32_t dy,
                      std::vector<int32_t>& old_place, int32_t& sx, int32_t& sy) {
    const int32_t sgx = Sign(dx), sgy = Sign(dy);
    // Places each pixel on an axis that grows in the direction of the move, so the old place has
    // the lower values and the new place the higher ones.
    auto projection = [&](int32_t p) { return static_cast<int64_t>(p / w) * sgy + static_cast<int64_t>(p % w) * sgx; };
    std::vector<int64_t> sorted;
    sorted.reserve(changed.size());
    for (int32_t p : changed) sorted.push_back(projection(p));
    std::sort(sorted.begin(), sorted.end());
    int64_t widest = 0, split = 0;
    for (size_t i = 0; i + 1 < sorted.size(); ++i) {
        if (sorted[i + 1] - sorted[i] > widest) {
            widest = sorted[i + 1] - sorted[i];
            // `split` is the first value beyond the gap: for 10, 11, 12, 40, 41 the widest gap is
            // 28 and the split is 40.
            split = sorted[i + 1];
        }
    }
    // Neighbouring values differ by 1, so a gap below 2 means that the pixels form one unbroken
    // run.
    if (widest < 2) return false;
    Box one, two;
    size_t count_two = 0;
    old_place.clear();
    for (int32_t p : changed) {
        if (projection(p) < split) {
            old_place.push_back(p);
            one.Add(p % w, p / w);
        } else {
            ++count_two;
            two.Add(p % w, p / w);
        }
    }
    // old_place is already filled at this point, so callers may use it only when the result is
    // true.
    if (old_place.size() < 4 || count_two < 4) return false;
    // The shift is the distance between the top left corners of the two boxes, which takes both
    // groups to have the same shape.
    sx = two.min_col - one.min_col;
    sy = two.min_row - one.min_row;
    return true;
}

// Status 1 means no usable group of moved pixels, 2 a move shorter than the pointer, and 3 a box
// or a move outside the limits.
PointerMeasureResult NotFound(int32_t status, std::string reason) {
    PointerMeasureResult r;
    r.status = status;
    r.reason = std::move(reason);
    return r;
}

}  // namespace

// Works in stages: collect the changed pixels, find their common shift, check box and scale, then
// store. dx and dy are the mouse counts of the move from `before` to `after`. `estimate` is
// written only after the last check, so a failed measurement leaves the earlier one intact.
PointerMeasureResult mcp_find_mouse_pointer(const uint32_t* before, const uint32_t* after, const uint32_t* current,
                                            int32_t w, int32_t h, int32_t dx, int32_t dy, PointerEstimate& estimate) {
    if (before == nullptr || after == nullptr || current == nullptr || w <= 0 || h <= 0)
        return NotFound(1, "nothing on screen moved and came back");
    // Pixels that moved away and came back with the pointer.
    std::vector<int32_t> changed;
    const int32_t total = w * h;
    for (int32_t i = 0; i < total; ++i) {
        // Pixels of both places pass: the old one loses the pointer and regains it, the new one is
        // covered and then uncovered. Something that changed and stayed changed is left out.
        if (before[i] != after[i] && before[i] == current[i]) {
            if (changed.size() == kMaxChangedPixels) {
                // Count the rest only for the message.
                size_t more = 0;
                for (int32_t j = i; j < total; ++j) more += before[j] != after[j] && before[j] == current[j];
                return NotFound(1, std::to_string(changed.size() + more) + " pixels changed, too many for a pointer");
            }
            changed.push_back(i);
        }
    }
    if (changed.empty()) return NotFound(1, "nothing on screen moved and came back");

    int32_t sx = 0, sy = 0;
    EstimatePointerShift(before, after, w, h, changed, dx, dy, sx, sy);
    std::vector<int32_t> pointer;
    for (int32_t p : changed) {
        const int32_t c = p % w + sx, r = p / w + sy;
        if (c < 0 || c >= w || r < 0 || r >= h) continue;
        const uint32_t q = after[r * w + c];
        // Keeps the pixels whose colour arrived at the shifted place and was not there before,
        // which leaves the pointer at its old place.
        if (q == before[p] && q != before[r * w + c]) pointer.push_back(p);
    }
    // `changed` covers both places, so a good shift should explain about half of it. Below a
    // quarter, for example 40 of 200, the split by gap is tried instead; if that fails too, the
    // shift still stands with 4 pixels or more.
    if (pointer.size() < 4 || 4 * pointer.size() < changed.size()) {
        std::vector<int32_t> old_place;
        int32_t gx = 0, gy = 0;
        if (SplitMovedGroups(changed, w, dx, dy, old_place, gx, gy)) {
            pointer.swap(old_place);
            sx = gx;
            sy = gy;
        } else if (pointer.size() < 4) {
            return NotFound(1, "no group of pixels moved together");
        }
    }

    Box box;
    for (int32_t p : pointer) box.Add(p % w, p / w);
    const int32_t bw = box.max_col - box.min_col + 1, bh = box.max_row - box.min_row + 1;
    const std::string box_text = std::to_string(bw) + "x" + std::to_string(bh) + " at " + std::to_string(box.min_col) +
                                 "," + std::to_string(box.min_row);
    // One axis must clear the box, or the old and new images overlap and the shape is mixed. A
    // 12x19 pointer that moved 5,20 passes because of its 20 rows.
    if (std::abs(sx) < bw && std::abs(sy) < bh)
        return NotFound(2, "the " + box_text + " pointer moved less than its size");
    // A thin box is accepted where it touches the screen edge, since the rest of the pointer may
    // be cut off there.
    if ((bw < 3 && box.min_col > 0 && box.max_col < w - 1) || (bh < 3 && box.min_row > 0 && box.max_row < h - 1))
        return NotFound(3, "only a " + box_text + " box moved, too small for a pointer");
    if (bw > kLargestPointer || bh > kLargestPointer)
        return NotFound(3, "a " + box_text + " box moved, too big for a pointer");

    // A pointer held at the edge travels less than its counts ask for, so that axis would give too
    // small a scale.
    const bool edge_x = dx <= 0 ? box.min_col + sx <= 0 : box.max_col + sx >= w - 1;
    const bool edge_y = dy <= 0 ? box.min_row + sy <= 0 : box.max_row + sy >= h - 1;
    const double rx = dx != 0 ? static_cast<double>(sx) / dx : 0.0;
    const double ry = dy != 0 ? static_cast<double>(sy) / dy : 0.0;
    // The lower limit also rejects a move against the direction of the counts, whose ratio is
    // negative. 20 pixels for 10 counts give 2.0.
    const bool valid_x = !edge_x && dx != 0 && rx >= 1.0 / 64 && rx <= 8.0;
    const bool valid_y = !edge_y && dy != 0 && ry >= 1.0 / 64 && ry <= 8.0;
    if (!valid_x && !valid_y) {
        if (edge_x || edge_y) return NotFound(3, "the " + box_text + " pointer stopped at the screen edge");
        return NotFound(3, "the " + box_text + " box moved " + std::to_string(sx) + "," + std::to_string(sy) +
                               " pixels for " + std::to_string(dx) + "," + std::to_string(dy) +
                               " counts, out of range for a pointer");
    }

    const bool was_known = estimate.known;
    const double old_x = estimate.pixels_per_count_x, old_y = estimate.pixels_per_count_y;
    // An axis without a valid ratio keeps its earlier scale, or takes the other axis's in a first
    // measurement. That one is valid then, because the case of two invalid axes has already
    // returned.
    estimate.pixels_per_count_x = valid_x ? rx : (was_known ? old_x : ry);
    estimate.pixels_per_count_y = valid_y ? ry : (was_known ? old_y : rx);
    estimate.width = bw;
    estimate.height = bh;
    estimate.screen_width = w;
    estimate.screen_height = h;
    estimate.known = true;
    // The place is that of `before`, where the pointer is again in `current`.
    estimate.x = box.min_col;
    estimate.y = box.min_row;
    estimate.estimated = false;
    estimate.image.assign(static_cast<size_t>(bw) * bh, 0);
    // The mask tells pointer pixels from the background inside the box; image entries with mask 0
    // carry no colour to compare.
    estimate.mask.assign(static_cast<size_t>(bw) * bh, 0);
    for (int32_t p : pointer) {
        // With the box at 100,50 and 12 wide, pixel 103,52 goes to 3 + 2 * 12 = 27.
        const size_t pos = static_cast<size_t>(p % w - box.min_col) + static_cast<size_t>(p / w - box.min_row) * bw;
        estimate.mask[pos] = 1;
        estimate.image[pos] = before[p];
    }
    PointerMeasureResult found;
    found.found = true;
    found.status = 0;
    return found;
}

// Searches the whole frame for an exact copy of the measured image and succeeds only with exactly
// one match; otherwise `e` is left unchanged. x0 and y0 are the place before the last move, cx and
// cy its counts. A pointer partly off the screen is not found, because the whole box must fit.
bool mcp_find_pointer_template(PointerEstimate& e, const uint32_t* frame, int32_t w, int32_t h, int32_t x0, int32_t y0,
                               int32_t cx, int32_t cy) {
    if (!e.known || frame == nullptr || w != e.screen_width || h != e.screen_height || e.image.empty()) return false;
    if (e.width < 3 || e.width > kLargestPointer || e.height < 3 || e.height > kLargestPointer) return false;
    if (e.width > w || e.height > h) return false;
    // The mask's pixels as offsets from the placement's corner.
    std::vector<int32_t> offsets;
    std::vector<uint32_t> colours;
    for (int32_t r = 0; r < e.height; ++r) {
        for (int32_t c = 0; c < e.width; ++c) {
            const size_t pos = static_cast<size_t>(r) * e.width + c;
            if (!e.mask[pos]) continue;
            // Offsets use the frame's row length w, so one base pointer per placement reaches
            // every masked pixel.
            offsets.push_back(r * w + c);
            colours.push_back(e.image[pos]);
        }
    }
    // With so few pixels, unrelated parts of the screen could match by chance.
    if (offsets.size() < 8) return false;
    const size_t count = offsets.size();
    int32_t matches = 0, px = 0, py = 0;
    // The break below leaves only the inner loop, so the count is tested here as well.
    for (int32_t y = 0; y + e.height <= h && matches < 2; ++y) {
        for (int32_t x = 0; x + e.width <= w; ++x) {
            const uint32_t* base = frame + static_cast<size_t>(y) * w + x;
            size_t i = 0;
            while (i < count && base[offsets[i]] == colours[i]) ++i;
            if (i < count) continue;
            if (++matches == 2) break;  // two pointers: neither can be trusted
            px = x;
            py = y;
        }
    }
    if (matches != 1) return false;
    // A long move clear of the edges tells the scale better than the nudge did.
    if (px > 0 && px + e.width < w && std::abs(cx) > 15 && std::abs(px - x0) > 3) {
        const double r = static_cast<double>(px - x0) / cx;
        // From 100 to 140 with 20 counts gives 2.0. A ratio out of range, or a negative one,
        // leaves the old scale in place.
        if (r >= 1.0 / 64 && r <= 8.0) e.pixels_per_count_x = r;
    }
    if (py > 0 && py + e.height < h && std::abs(cy) > 15 && std::abs(py - y0) > 3) {
        const double r = static_cast<double>(py - y0) / cy;
        if (r >= 1.0 / 64 && r <= 8.0) e.pixels_per_count_y = r;
    }
    e.x = px;
    e.y = py;
    // Marks the place as seen in a frame, not calculated from counts.
    e.estimated = false;
    return true;
}

void mcp_move_pointer_estimate(PointerEstimate& e, int32_t cx, int32_t cy) {
    if (!e.known) return;
    auto move = [](int32_t at, int32_t counts, double scale, int32_t size) {
        // Rounds to the nearest pixel, halves upwards: 2.5 becomes 3 and -2.5 becomes -2.
        const double to = at + std::floor(counts * scale + 0.5);
        // Clamped while still a double, so a large move cannot overflow the cast: 630 plus 10
        // counts at scale 2 on a 640 wide screen gives 639. The inner max keeps the upper bound
        // from falling below 0.
        return static_cast<int32_t>(std::clamp(to, 0.0, static_cast<double>(std::max(size - 1, 0))));
    };
    e.x = move(e.x, cx, e.pixels_per_count_x, e.screen_width);
    e.y = move(e.y, cy, e.pixels_per_count_y, e.screen_height);
    e.estimated = true;
}

// The frame must have the estimate's screen size, since rows are addressed with e.screen_width.
// When `compared` stays 0 there was nothing to judge, which differs from a pointer that is hidden.
void mcp_pointer_visibility(const PointerEstimate& e, const uint32_t* frame, int32_t& compared, int32_t& matching) {
    compared = matching = 0;
    if (frame == nullptr) return;
    for (int32_t r = 0; r < e.height; ++r) {
        for (int32_t c = 0; c < e.width; ++c) {
            const size_t pos = static_cast<size_t>(r) * e.width + c;
            if (pos >= e.mask.size() || !e.mask[pos]) continue;
            const int32_t x = e.x + c, y = e.y + r;
            // A calculated place can lie right at the edge with most of the box outside; those
            // pixels count neither for nor against a match.
            if (x < 0 || y < 0 || x >= e.screen_width || y >= e.screen_height) continue;
            ++compared;
            matching += frame[static_cast<size_t>(y) * e.screen_width + x] == e.image[pos];
        }
    }
}
