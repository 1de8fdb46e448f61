#pragma once

// An exemption from the reference-pairing rule of a sheet, and the single-cell text form under
// which the metadata grid keeps it.

#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

namespace tabulon {

// What each kind exempts is the reference constraint engine's business.
enum class RefExceptionKind { leaf, disablePair, pinLevel };

// "leaf", "disablePair" or "pinLevel".
QString refExceptionKindName(RefExceptionKind kind);

struct ReferenceConstraintException {
    RefExceptionKind kind = RefExceptionKind::leaf;
    // At least one column name.
    QStringList columns{};
    // The ancestor sheet the exemption is pinned to; always none for `leaf`.
    std::optional<QString> level{};
    // A free description; may be empty.
    QString label{};

    // kind ":" columns joined by "+" ":" level (empty when none) ":" label.
    QString encode() const;
    // Reads the text form; the legacy kind name "excludeEdge" reads as `leaf`, and a label keeps
    // its own colons. None when the text has fewer than three ":"-separated parts, names no known
    // kind or lists no column.
    static std::optional<ReferenceConstraintException> tryDecode(QStringView text);

    // An independent copy.
    ReferenceConstraintException clone() const { return *this; }

    bool operator==(const ReferenceConstraintException &) const = default;
};

} // namespace tabulon
