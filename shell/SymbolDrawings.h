#pragma once

#include <QPainterPath>
#include <QString>
#include <optional>
#include <vector>

namespace quendra::shell {

// One step of drawing a symbol, in a 100-unit design square (y down).
struct SymbolLayer {
    enum class Kind {
        stroke, // outlined with the symbol's even line width
        fill,   // filled
        clear,  // cut out of what was drawn before (room for a badge)
    };
    Kind kind;
    QPainterPath path;
};

// The layers of a named symbol, in drawing order; none for an unknown name.
std::optional<std::vector<SymbolLayer>> symbolDrawing(const QString& name);

// The width of a stroke layer's lines, in design units.
inline constexpr qreal symbolLineWidth = 5.5;

} // namespace quendra::shell
