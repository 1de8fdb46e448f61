#pragma once

// Cell values. Every cell held in memory is a UIValue: the text exactly as the sheet on the service
// stores it (the sheet form), plus the conversions to and from what the user sees and types (the
// user form, in the user locale). Numbers are stored with English conventions and dates as
// "yyyy-MM-dd" or "yyyy-MM-dd HH:mm" (NumberFormatDescriptor, DateSpecificDescriptor).
//
// UIValue is a value type: UINumberValue and UIDateValue only construct it with their kind and
// settings and add no data, so a number or date value keeps its behaviour when copied into a
// UIValue (in a row, a list line or a form). Copies are independent; reading never raises, and
// only check() raises on a text that is not a value of the column's type.

#include "model/type_specific_descriptor.h"

#include <QSharedData>
#include <QString>

#include <memory>
#include <optional>
#include <utility>

namespace tabulon {

class PersistentColumnDescriptor;
class StoreApi;
class TypedValue;
struct CivilDateTime;

// The display of a value: the text to show, and whether the stored text is not a readable value
// of the column's type (the stored text is then shown unchanged).
struct UIFormattedValue {
    QString text{};
    bool invalid = false;

    bool operator==(const UIFormattedValue &) const = default;
};

class UIValue {
public:
    enum class Kind : quint8 { plain, number, date };
    // The store the row belongs to: carried along by copies, read by nothing here.
    using StoreRef = std::weak_ptr<StoreApi>;

    // A plain value with an empty text.
    UIValue() = default;
    // A plain value: shown and edited as it is stored.
    explicit UIValue(QString text, StoreRef store = {});

    // The value of a stored cell: a UINumberValue for a "NUMBER" column (with its number settings,
    // the default ones when the column holds none), a UIDateValue for a "DATE" column (with its
    // date settings when it holds some), else — and without a column — a plain value. The text is
    // taken unchanged.
    static UIValue fromRawValue(const QString &text, const PersistentColumnDescriptor *column, StoreRef store = {});

    // The value of a computed result for a column's settings (none for no settings):
    // a number with number settings becomes a number value in sheet form; a date-time with date
    // settings a date value in the stored pattern of those settings; a boolean "TRUE" or
    // "FALSE"; a joined row an empty text; anything else (also a number or date-time with other
    // settings) a plain value of the result's text form (TypedValue::toString). Fails with
    // FormatException when the column's number pattern is invalid.
    static UIValue fromTypedValue(const TypedValue &value, StoreRef store, const TypeSpecificSettings *settings);

    UIValue(const UIValue &other);
    UIValue &operator=(const UIValue &other);
    UIValue(UIValue &&other) noexcept : m_text(std::move(other.m_text)), m_tag(std::exchange(other.m_tag, 0)) {}
    UIValue &operator=(UIValue &&other) noexcept
    {
        m_text = std::move(other.m_text);
        std::swap(m_tag, other.m_tag); // the moved-from value releases what this one held
        return *this;
    }
    ~UIValue();

    Kind kind() const { return Kind(m_tag & kKindBits); }
    bool isNumber() const { return kind() == Kind::number; }
    bool isDate() const { return kind() == Kind::date; }

    // The sheet-form text.
    const QString &text() const { return m_text; }
    // Sets the sheet-form text as it is and drops the cached display.
    void setText(QString text);
    const StoreRef &store() const;

    // The number settings of a number value; nullptr otherwise.
    const NumberFormatDescriptor *numberSettings() const;
    // The date settings of a date value that has some; nullptr otherwise (a date value without
    // settings behaves as a date-only column).
    const DateSpecificDescriptor *dateSettings() const;
    // The settings held, as the column's kind of settings; nullptr for none.
    const TypeSpecificSettings *settings() const
    {
        const Carried *carried = this->carried();
        return carried ? carried->settings : nullptr;
    }

    // The display, computed on first use and kept until the text changes:
    // plain: the text, valid;
    // number: the sheet-form text read and written in user form; (text, invalid) when it does not read;
    // date: the stored date in the user pattern; (text, invalid) when it does not read.
    const UIFormattedValue &getFormattedValue() const;
    // The text to put in an edit field: plain: the text; number: the text with the sheet's decimal
    // separator replaced by the user locale's (unchanged when the user locale has none); date: the
    // stored date in the user pattern (the text when it does not read).
    QString getUserEnteredValue() const;
    // Takes a typed text and drops the cached display: plain: kept as typed; number: the user
    // locale's decimal separator replaced by the sheet's; date: read in the user pattern and
    // stored in the sheet pattern (in a column with time, a date typed without time is stored at
    // 00:00); a date text that reads in neither pattern is kept as typed, for check() to refuse.
    void setUserEnteredValue(const QString &typed);
    // Raises FormatException when the text is not a value of the column's type: a number must read
    // in user form (from getUserEnteredValue), a date as a stored date. Plain values always pass.
    void check() const;
    // A value of the same kind, store, text and settings, without the cached display.
    UIValue clone() const;

    // Same kind, text and settings (the store and the cached display are not compared).
    bool operator==(const UIValue &other) const;

protected:
    UIValue(Kind kind, QString text, const TypeSpecificSettings *settings, StoreRef store);
    static const TypeSpecificSettings *intern(const TypeSpecificSettings &settings);

private:
    friend class RowKeys;
    friend class RowValues;
    // What the values of one column carry besides their text: the store and the interned settings
    // (shared and never freed: one per distinct settings value). One counted block serves every
    // value of a column.
    struct alignas(16) Carried : QSharedData {
        Carried(StoreRef store, const TypeSpecificSettings *settings) : held(std::move(store)), settings(settings) {}
        StoreRef held;
        const TypeSpecificSettings *settings = nullptr;
    };
    // A value's own block once its display is computed: the column's block and the display.
    struct alignas(16) Shown {
        Carried *carried = nullptr; // counted
        UIFormattedValue formatted;
    };
    static constexpr quintptr kKindBits = 3;
    // Marks the empty slot of a row (RowValues), which holds no value.
    static constexpr quintptr kAbsentBit = 4;
    // Marks the block as a Shown rather than a Carried.
    static constexpr quintptr kShownBit = 8;
    static constexpr quintptr kMarkBits = kKindBits | kAbsentBit | kShownBit;
    // A counted reference to a block of the store and settings; nullptr for neither.
    static Carried *carriedOf(const StoreRef &store, const TypeSpecificSettings *settings);
    static UIValue absent();
    bool isAbsent() const { return (m_tag & kAbsentBit) != 0; }
    const Carried *carried() const
    {
        if (m_tag & kShownBit)
            return reinterpret_cast<const Shown *>(m_tag & ~kMarkBits)->carried;
        return reinterpret_cast<const Carried *>(m_tag & ~kMarkBits);
    }
    const Shown *shown() const;
    // A counted copy of `tag`'s block (the same Carried, or a Shown of its own), marks kept.
    static quintptr copyOf(quintptr tag);
    static void release(quintptr tag);
    // The tag without the display: the column's block and the marks.
    quintptr bareTag() const { return quintptr(carried()) | (m_tag & (kKindBits | kAbsentBit)); }
    // Two tags without a display that give their values the same kind, settings and store.
    static bool sameTag(quintptr a, quintptr b) noexcept;
    // Drops the display kept, the column's block stays.
    void forgetDisplay();

    UIFormattedValue computeFormattedValue() const;
    const DateSpecificDescriptor &effectiveDateSettings() const;

    // A row holds a value per slot, so the value's size is the cache's: 32 bytes.
    QString m_text;
    // The kind, the absent mark and the Shown mark in the low bits; above them nullptr, a counted
    // Carried * or a Shown * owned by this value.
    mutable quintptr m_tag = 0;
};

// A cell of a "NUMBER" column.
class UINumberValue : public UIValue {
public:
    UINumberValue(QString text, const NumberFormatDescriptor &settings, StoreRef store = {});

    // The locale's decimal separator; empty when the locale data has no such locale.
    static QString getDecimalSeparator(const QString &locale);
};

// A cell of a "DATE" column.
class UIDateValue : public UIValue {
public:
    // No settings: a date-only column.
    UIDateValue(QString text, const std::optional<DateSpecificDescriptor> &settings, StoreRef store = {});

    // Reads a stored date: the text in the settings' sheet pattern; in a column with time, a text
    // of the date alone ("yyyy-MM-dd") reads as 00:00. nullptr settings: a date-only column.
    // Fails with FormatException.
    static CivilDateTime readStoredDate(const QString &text, const DateSpecificDescriptor *settings);
    // As readStoredDate; false when the text does not read (`result` is then unchanged).
    static bool tryReadStoredDate(const QString &text, const DateSpecificDescriptor *settings, CivilDateTime &result);
};

} // namespace tabulon
