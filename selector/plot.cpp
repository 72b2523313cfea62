#include "plot.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace selector {

// The plot with its frame and legend fits a terminal of 80 columns and 25 lines.
static const int max_columns = 64;
static const int max_rows = 24;

static int scaled(double value, int length, int cells) {
    if (length == 0)
        return 0;
    int cell = static_cast<int>(std::lround(value * (cells - 1) / length));
    return std::clamp(cell, 0, cells - 1);
}

static void mark(std::vector<std::string> &grid, double f1, double f2, int length, char c) {
    int rows = static_cast<int>(grid.size());
    int columns = static_cast<int>(grid[0].size());
    grid[rows - 1 - scaled(f2, length, rows)][scaled(f1, length, columns)] = c;
}

std::string terminal_plot(const population &set, int length) {
    int columns = std::min(length + 1, max_columns);
    int rows = std::min(length + 1, max_rows);
    std::vector<std::string> grid(rows, std::string(columns, ' '));
    for (int i = 0; i <= length; ++i)
        mark(grid, length - i, i, length, '.');
    // Points on the true front are drawn last, so that a cell shared with a point
    // off the front shows the better one.
    for (const individual &x : set)
        if (x.f1 + x.f2 != length)
            mark(grid, x.f1, x.f2, length, 'o');
    for (const individual &x : set)
        if (x.f1 + x.f2 == length)
            mark(grid, x.f1, x.f2, length, '*');
    std::string text = "f2 = " + std::to_string(length) + "\n";
    for (const std::string &row : grid)
        text += "  |" + row + "\n";
    text += "  +" + std::string(columns, '-') + " f1 = 0 ... " + std::to_string(length) + "\n";
    text += "  * found on the true front   o found off it   . true front not found\n";
    return text;
}

} // namespace selector
