#pragma once

// The values the expression language computes with: nothing, a text, an integer, a real, a boolean,
// a date-time, a list, a row reached by a join (RequestResultCell) or the error value of a virtual
// column (ErrorVariable). Cheap to copy; texts are implicitly shared.
//
// Text form (toString), the one rule for showing a computed value as text:
//   nothing               ""
//   text                  the text itself
//   integer               decimal digits, "-" when negative, no point ("12", "-3")
//   real                  fixed-point: rounded to 11 fraction digits at most, trailing zeros and a
//                         trailing point dropped, a "0" before the point when the whole part is 0,
//                         no grouping, no exponent ("12", "12.5", "0.5", "-0.25",
//                         "0.33333333333"); a real that rounds to zero is "0"; "NaN", "Infinity",
//                         "-Infinity"
//   boolean               "TRUE" or "FALSE"
//   date-time             its own-zone wall clock: "yyyy-MM-dd" at midnight, "yyyy-MM-dd HH:mm" when
//                         the seconds are zero, else "yyyy-MM-dd HH:mm:ss" (fractions of a second
//                         dropped), so dates and minute times read like stored DATE cells
//   list                  the items' text forms joined by ", " ("1, 2, 3")
//   RequestResultCell     "" (a joined row shows as an empty cell)
//   ErrorVariable         its own text ("__ERROR__" …)

#include "model/request_result_cell.h"
#include "utils/date_time.h"

#include <QString>

#include <memory>
#include <variant>
#include <vector>

namespace tabulon {

class ErrorVariable;

class TypedValue {
public:
    enum class Kind { nothing, text, integer, real, boolean, dateTime, list, requestResultCell, error };
    using List = std::vector<TypedValue>;

    // Nothing.
    TypedValue() = default;

    static TypedValue fromText(QString text) { return TypedValue(Storage(std::in_place_index<1>, std::move(text))); }
    static TypedValue fromInteger(qint64 value) { return TypedValue(Storage(std::in_place_index<2>, value)); }
    static TypedValue fromReal(double value) { return TypedValue(Storage(std::in_place_index<3>, value)); }
    static TypedValue fromBoolean(bool value) { return TypedValue(Storage(std::in_place_index<4>, value)); }
    static TypedValue fromDateTime(DateTime value) { return TypedValue(Storage(std::in_place_index<5>, value)); }
    static TypedValue fromList(List items) { return TypedValue(Storage(std::in_place_index<6>, std::move(items))); }
    static TypedValue fromCell(RequestResultCell cell)
    {
        return TypedValue(Storage(std::in_place_index<7>, std::move(cell)));
    }
    static TypedValue fromError(std::shared_ptr<const ErrorVariable> error)
    {
        return TypedValue(Storage(std::in_place_index<8>, std::move(error)));
    }

    Kind kind() const { return Kind(m_value.index()); }
    bool isNothing() const { return kind() == Kind::nothing; }
    bool isText() const { return kind() == Kind::text; }
    bool isInteger() const { return kind() == Kind::integer; }
    bool isReal() const { return kind() == Kind::real; }
    bool isNumber() const { return isInteger() || isReal(); }
    bool isBoolean() const { return kind() == Kind::boolean; }
    bool isDateTime() const { return kind() == Kind::dateTime; }
    bool isList() const { return kind() == Kind::list; }
    bool isRequestResultCell() const { return kind() == Kind::requestResultCell; }
    bool isError() const { return kind() == Kind::error; }

    // Each accessor requires the value to be of its kind (std::bad_variant_access otherwise).
    const QString &asText() const { return std::get<1>(m_value); }
    qint64 asInteger() const { return std::get<2>(m_value); }
    double asReal() const { return std::get<3>(m_value); }
    // An integer or a real as a double.
    double toDouble() const { return isInteger() ? double(asInteger()) : asReal(); }
    bool asBoolean() const { return std::get<4>(m_value); }
    const DateTime &asDateTime() const { return std::get<5>(m_value); }
    const List &asList() const { return std::get<6>(m_value); }
    List &asList() { return std::get<6>(m_value); }
    const RequestResultCell &asRequestResultCell() const { return std::get<7>(m_value); }
    const ErrorVariable &asError() const { return *std::get<8>(m_value); }
    const std::shared_ptr<const ErrorVariable> &errorPointer() const { return std::get<8>(m_value); }

    // The text form (header comment).
    QString toString() const;

    // The text forms of a real and of a date-time, as toString writes them.
    static QString realToText(double value);
    static QString dateTimeToText(const DateTime &value);

    // Same kind and same content (an error value by identity; NaN differs from itself).
    bool operator==(const TypedValue &other) const { return m_value == other.m_value; }

private:
    using Storage = std::variant<std::monostate, QString, qint64, double, bool, DateTime, List, RequestResultCell,
                                 std::shared_ptr<const ErrorVariable>>;
    explicit TypedValue(Storage value) : m_value(std::move(value)) {}

    Storage m_value;
};

} // namespace tabulon
