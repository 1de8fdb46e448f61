/*
 * Holds a cell as its stored text plus one tagged word, and derives the displayed and the editable
 * form from them on demand. The word's low bits hold the kind and two marks; the rest points to a
 * Carried block (store and settings, shared by count) or, once the display was made, to a Shown
 * block that belongs to this value and points to the Carried one. Code that changes the text must
 * call forgetDisplay(), or the old display stays. Stored text is written in the "en" locale and
 * shown or typed in the user's, and the kind decides how one becomes the other.
 */
#include "model/row.h"

#include "model/column_descriptor.h"
#include "model/typed_value.h"
#include "utils/pattern_format.h"
#include "utils/user_locale.h"

#include <QDate>
#include <QHash>

#include <array>
#include <mutex>
#include <unordered_set>

namespace tabulon {

namespace {

const QString &sheetLocale()
{
    static const QString en = QStringLiteral("en");
    return en;
}

// Hashes part of the settings, which is enough for a set: equal settings get equal hashes and the
// set's comparison separates the rest. The seeds keep the types apart; a date with time, for
// instance, uses 3 + 4 = 7.
struct SettingsHash {
    size_t operator()(const TypeSpecificSettings &settings) const noexcept
    {
        if (const auto *number = std::get_if<NumberFormatDescriptor>(&settings))
            return qHash(number->numberFormat, 2);
        if (const auto *date = std::get_if<DateSpecificDescriptor>(&settings))
            return qHash(date->dateFormat, 3 + (date->includeTime ? 4 : 0) + (date->hideDate ? 8 : 0));
        if (const auto *paragraph = std::get_if<ParagraphDescriptor>(&settings))
            return qHash(paragraph->linesCount, 1);
        return 0;
    }
};

// Gives -1 at the first character that is not an ASCII digit. The caller must have checked that
// the range lies inside the text.
int digitsAt(const QString &text, qsizetype from, qsizetype count)
{
    int value = 0;
    for (qsizetype i = from; i < from + count; ++i) {
        const char16_t c = text.at(i).unicode();
        if (c < u'0' || c > u'9')
            return -1;
        value = value * 10 + (c - u'0');
    }
    return value;
}

// The stored forms exactly as the application writes them ("2024-03-01", "2024-03-01 10:15"),
// read without the pattern formatter: every row of a sheet may be read per evaluation. Anything
// else (other widths, blanks, years before 1 or after 9999) goes to the formatter, which gives the
// same answer for these forms.
bool readCanonicalStoredDate(const QString &text, bool withTime, CivilDateTime &result)
{
    // The length is tested first because the at() calls here and below rely on it.
    if (text.size() != (withTime ? 16 : 10) || text.at(4) != QLatin1Char('-') || text.at(7) != QLatin1Char('-'))
        return false;
    const int year = digitsAt(text, 0, 4);
    const int month = digitsAt(text, 5, 2);
    const int day = digitsAt(text, 8, 2);
    // A part that was no number arrives as -1 and is refused here as well, as is a day such as 30
    // February.
    if (year < 1 || !QDate::isValid(year, month, day))
        return false;
    int hour = 0;
    int minute = 0;
    if (withTime) {
        if (text.at(10) != QLatin1Char(' ') || text.at(13) != QLatin1Char(':'))
            return false;
        hour = digitsAt(text, 11, 2);
        minute = digitsAt(text, 14, 2);
        if (hour < 0 || hour > 23 || minute < 0 || minute > 59)
            return false;
    }
    result = CivilDateTime{year, month, day, hour, minute, 0};
    return true;
}

// Tries the quick reader first and builds a pattern formatter only when that one declines.
// `withTime` has to agree with `pattern`, since the quick reader never looks at the pattern.
bool readDateInPattern(const QString &text, const QString &pattern, bool withTime, CivilDateTime &result)
{
    if (readCanonicalStoredDate(text, withTime, result))
        return true;
    if (const auto value = DatePatternFormat(pattern, sheetLocale()).tryParse(text)) {
        result = *value;
        return true;
    }
    return false;
}

// Stands in for the settings of a date value that has none; being static, it can be returned by
// reference.
const DateSpecificDescriptor &dateOnlySettings()
{
    static const DateSpecificDescriptor settings{};
    return settings;
}

} // namespace

// --- UIValue ---

static_assert(sizeof(UIValue) == sizeof(QString) + sizeof(quintptr), "a row holds a value per slot");

UIValue::UIValue(QString text, StoreRef store) : m_text(std::move(text)), m_tag(quintptr(carriedOf(store, nullptr))) {}

// The kind fits into the pointer's low bits because the blocks are aligned and leave them zero.
// carriedOf() has already counted the reference that this value now owns.
UIValue::UIValue(Kind kind, QString text, const TypeSpecificSettings *settings, StoreRef store)
    : m_text(std::move(text)), m_tag(quintptr(carriedOf(store, settings)) | quintptr(kind))
{
}

UIValue::UIValue(const UIValue &other) : m_text(other.m_text), m_tag(copyOf(other.m_tag)) {}

UIValue &UIValue::operator=(const UIValue &other)
{
    if (this != &other) {
        m_text = other.m_text;
        // The new tag is made before the old one is released: if the allocation inside copyOf()
        // throws, m_tag still points to a live block.
        const quintptr tag = copyOf(other.m_tag);
        release(m_tag);
        m_tag = tag;
    }
    return *this;
}

UIValue::~UIValue()
{
    release(m_tag);
}

const UIValue::Shown *UIValue::shown() const
{
    return (m_tag & kShownBit) ? reinterpret_cast<const Shown *>(m_tag & ~kMarkBits) : nullptr;
}

// Returns a tag that its receiver owns and must release once. A Shown block has one owner, so it
// is duplicated with its finished text, while the Carried block is shared by raising its count.
quintptr UIValue::copyOf(quintptr tag)
{
    const quintptr marks = tag & kMarkBits;
    if (tag & kShownBit) {
        const auto *from = reinterpret_cast<const Shown *>(tag & ~kMarkBits);
        if (from->carried)
            from->carried->ref.ref();
        // The marks are put back on the new address; without the shown mark the pointer would
        // later be read as a Carried block.
        return quintptr(new Shown{from->carried, from->formatted}) | marks;
    }
    if (auto *carried = reinterpret_cast<Carried *>(tag & ~kMarkBits))
        carried->ref.ref();
    return tag;
}

// Gives up what the tag owns: the Shown block at once, the Carried block when its last reference
// goes. The tag must not be used afterwards.
void UIValue::release(quintptr tag)
{
    Carried *carried = nullptr;
    if (tag & kShownBit) {
        auto *own = reinterpret_cast<Shown *>(tag & ~kMarkBits);
        carried = own->carried;
        delete own;
    } else {
        carried = reinterpret_cast<Carried *>(tag & ~kMarkBits);
    }
    if (carried && !carried->ref.deref())
        delete carried;
}

// Both pointers are read as Carried blocks, so tags with a Shown block must not be compared this
// way unless they are identical. Stores are the same when neither owner comes before the other,
// which compares ownership and not the address held.
bool UIValue::sameTag(quintptr a, quintptr b) noexcept
{
    if (a == b)
        return true;
    // Blocks are made per thread and per few columns: equal ones need not be the same.
    const auto *first = reinterpret_cast<const Carried *>(a & ~kMarkBits);
    const auto *second = reinterpret_cast<const Carried *>(b & ~kMarkBits);
    return (a & kMarkBits) == (b & kMarkBits) && first && second && first->settings == second->settings
        && !first->held.owner_before(second->held) && !second->held.owner_before(first->held);
}

void UIValue::forgetDisplay()
{
    if (!(m_tag & kShownBit))
        return;
    auto *own = reinterpret_cast<Shown *>(m_tag & ~kMarkBits);
    // The Carried pointer moves back into the tag before the Shown block is deleted. Its reference
    // moves along, so the count stays as it is.
    m_tag = quintptr(own->carried) | (m_tag & (kKindBits | kAbsentBit));
    delete own;
}

const UIValue::StoreRef &UIValue::store() const
{
    // Lets the method return a reference even when the value carries no block.
    static const StoreRef none;
    const Carried *carried = this->carried();
    return carried ? carried->held : none;
}

// Returns a block with one reference already counted for the caller, or null when there is neither
// a store nor settings to carry. Settings are compared by address, which works because they come
// from intern().
UIValue::Carried *UIValue::carriedOf(const StoreRef &store, const TypeSpecificSettings *settings)
{
    static const StoreRef none;
    const auto sameStore = [](const StoreRef &a, const StoreRef &b) { return !a.owner_before(b) && !b.owner_before(a); };
    if (!settings && sameStore(store, none))
        return nullptr;
    // Values are built a sheet at a time for one store, a row's columns in turn: the blocks made
    // last serve them all, one allocation per column rather than per cell.
    constexpr size_t kKept = 8;
    // Each thread has its own slots, so the search needs no lock; the count in a block is what the
    // threads share.
    thread_local std::array<QExplicitlySharedDataPointer<Carried>, kKept> kept;
    thread_local size_t next = 0;
    for (const QExplicitlySharedDataPointer<Carried> &carried : kept) {
        if (carried && carried->settings == settings && sameStore(carried->held, store)) {
            carried->ref.ref();
            return carried.data();
        }
    }
    // The slots are refilled in turn: the ninth new block takes the first slot. The block pushed
    // out lives on as long as a value still refers to it.
    QExplicitlySharedDataPointer<Carried> &made = kept[next++ % kKept];
    made = QExplicitlySharedDataPointer<Carried>(new Carried(store, settings));
    // The slot holds one reference and the caller gets a second.
    made->ref.ref();
    return made.data();
}

// Differs from an empty text by the mark alone; there is no block to release.
UIValue UIValue::absent()
{
    UIValue value;
    value.m_tag = kAbsentBit;
    return value;
}

// Gives equal settings one shared address for the rest of the process. Elements of an
// unordered_set keep their address when it grows, and none is erased here, so the pointer stays
// valid after the lock is gone.
const TypeSpecificSettings *UIValue::intern(const TypeSpecificSettings &settings)
{
    // Columns are few and their settings fewer: the pool stays small for the process's life.
    static std::mutex mutex;
    static std::unordered_set<TypeSpecificSettings, SettingsHash> pool;
    const std::lock_guard lock(mutex);
    return &*pool.insert(settings).first;
}

// Wraps a stored text by its column's type without checking that the text fits; a bad number or
// date comes to light when it is displayed or checked. The number and date types are returned as a
// plain UIValue, and the kind in the tag is what keeps them apart.
UIValue UIValue::fromRawValue(const QString &text, const PersistentColumnDescriptor *column, StoreRef store)
{
    if (column) {
        if (column->type == column_type::number()) {
            const auto *settings = std::get_if<NumberFormatDescriptor>(&column->typeSpecific);
            // A number needs settings, so defaults fill in here, whereas a date may go without.
            return UINumberValue(text, settings ? *settings : NumberFormatDescriptor{}, std::move(store));
        }
        if (column->type == column_type::date()) {
            const auto *settings = std::get_if<DateSpecificDescriptor>(&column->typeSpecific);
            return UIDateValue(text, settings ? std::optional(*settings) : std::nullopt, std::move(store));
        }
    }
    return UIValue(text, std::move(store));
}

// Turns a computed value into stored text first, so the result behaves like a cell read from the
// sheet. Numbers and dates without matching settings fall through and become plain text.
UIValue UIValue::fromTypedValue(const TypedValue &value, StoreRef store, const TypeSpecificSettings *settings)
{
    if (value.isNumber() && settings) {
        if (const auto *number = std::get_if<NumberFormatDescriptor>(settings))
            return UINumberValue(number->formatToSheetFormat(value.toDouble()), *number, std::move(store));
    }
    if (value.isDateTime() && settings) {
        if (const auto *date = std::get_if<DateSpecificDescriptor>(settings)) {
            const QString text = DatePatternFormat(date->getSheetDateFormat(), sheetLocale())
                                     .format(CivilDateTime::fromDateTime(value.asDateTime()));
            return UIDateValue(text, *date, std::move(store));
        }
    }
    if (value.isBoolean())
        return UIValue(value.asBoolean() ? QStringLiteral("TRUE") : QStringLiteral("FALSE"), std::move(store));
    if (value.isRequestResultCell())
        return UIValue(QString(), std::move(store));
    return UIValue(value.toString(), std::move(store));
}

void UIValue::setText(QString text)
{
    m_text = std::move(text);
    forgetDisplay();
}

const NumberFormatDescriptor *UIValue::numberSettings() const
{
    // A number value is built with interned number settings, so the callers below dereference the
    // result without a test.
    return kind() == Kind::number ? std::get_if<NumberFormatDescriptor>(settings()) : nullptr;
}

const DateSpecificDescriptor *UIValue::dateSettings() const
{
    return kind() == Kind::date && settings() ? std::get_if<DateSpecificDescriptor>(settings()) : nullptr;
}

const DateSpecificDescriptor &UIValue::effectiveDateSettings() const
{
    const DateSpecificDescriptor *settings = dateSettings();
    return settings ? *settings : dateOnlySettings();
}

// Makes the display at the first call and keeps it; the reference holds until the text changes or
// the value is assigned or destroyed. Although const, it writes m_tag without a lock, so two
// threads must not make the first call on one value together.
const UIFormattedValue &UIValue::getFormattedValue() const
{
    if (!(m_tag & kShownBit)) {
        // The column's block moves into the display's, with its count.
        auto *own = new Shown{const_cast<Carried *>(carried()), computeFormattedValue()};
        // The tag switches over only after the display was computed, so an exception leaves the
        // value as it was.
        m_tag = quintptr(own) | (m_tag & (kKindBits | kAbsentBit)) | kShownBit;
    }
    return shown()->formatted;
}

// The second member is true when the text could not be read or formatted; the stored text is then
// shown unchanged.
UIFormattedValue UIValue::computeFormattedValue() const
{
    switch (kind()) {
    case Kind::plain:
        return {m_text, false};
    case Kind::number:
        try {
            const NumberFormatDescriptor &settings = *numberSettings();
            return {settings.formatToUserFormat(settings.parseFromSheet(m_text)), false};
        } catch (const std::exception &) {
            return {m_text, true};
        }
    case Kind::date: {
        const DateSpecificDescriptor &settings = effectiveDateSettings();
        CivilDateTime date;
        if (!UIDateValue::tryReadStoredDate(m_text, &settings, date))
            return {m_text, true};
        try {
            return {DatePatternFormat(settings.getDateFormatWithDefaultFromUser(), userLocale()).format(date), false};
        } catch (const std::exception &) {
            return {m_text, true};
        }
    }
    }
    return {m_text, false};
}

// Gives the text to edit, which for a number keeps all stored digits instead of the pattern's
// rounding: "12.345" becomes "12,345" where the user's decimal separator is a comma. A date that
// cannot be read is offered as stored.
QString UIValue::getUserEnteredValue() const
{
    switch (kind()) {
    case Kind::plain:
        return m_text;
    case Kind::number: {
        const QString sheetSeparator = UINumberValue::getDecimalSeparator(sheetLocale());
        const QString userSeparator = UINumberValue::getDecimalSeparator(userLocale());
        if (sheetSeparator.isEmpty() || userSeparator.isEmpty())
            return m_text;
        // replace() works in place, hence the copy.
        return QString(m_text).replace(sheetSeparator, userSeparator);
    }
    case Kind::date: {
        const DateSpecificDescriptor &settings = effectiveDateSettings();
        CivilDateTime date;
        if (!UIDateValue::tryReadStoredDate(m_text, &settings, date))
            return m_text;
        try {
            return DatePatternFormat(settings.getDateFormatWithDefaultFromUser(), userLocale()).format(date);
        } catch (const std::exception &) {
            return m_text;
        }
    }
    }
    return m_text;
}

// The way back from getUserEnteredValue(). Input that cannot be read is kept as typed and not
// refused, so that it can be shown and corrected; check() is where it raises an error.
void UIValue::setUserEnteredValue(const QString &typed)
{
    forgetDisplay();
    switch (kind()) {
    case Kind::plain:
        m_text = typed;
        return;
    case Kind::number: {
        const QString sheetSeparator = UINumberValue::getDecimalSeparator(sheetLocale());
        const QString userSeparator = UINumberValue::getDecimalSeparator(userLocale());
        if (sheetSeparator.isEmpty() || userSeparator.isEmpty())
            m_text = typed;
        else
            m_text = QString(typed).replace(userSeparator, sheetSeparator);
        return;
    }
    case Kind::date: {
        const DateSpecificDescriptor &settings = effectiveDateSettings();
        const QString locale = userLocale();
        if (const auto date = DatePatternFormat(settings.getDateFormatWithDefaultFromUser(), locale).tryParse(typed)) {
            m_text = DatePatternFormat(settings.getSheetDateFormat(), sheetLocale()).format(*date);
            return;
        }
        if (settings.includeTime) {
            // In a column with time the user may type the date alone. A descriptor with just the
            // date format gives the pattern for that second attempt.
            const QString dateOnlyPattern = DateSpecificDescriptor{settings.dateFormat}.getDateFormatWithDefaultFromUser();
            if (auto date = DatePatternFormat(dateOnlyPattern, locale).tryParse(typed)) {
                // The time is set to midnight explicitly, then written out with the time pattern,
                // so the stored text has the column's full form.
                date->hour = 0;
                date->minute = 0;
                date->second = 0;
                m_text = DatePatternFormat(DateSpecificDescriptor::sheetDateTimePattern(), sheetLocale()).format(*date);
                return;
            }
        }
        m_text = typed;
        return;
    }
    }
}

// Reports a text that does not fit its kind by throwing; the parsed results are dropped. Plain
// text passes as it is.
void UIValue::check() const
{
    switch (kind()) {
    case Kind::plain:
        return;
    case Kind::number:
        numberSettings()->parseFromUserFormat(getUserEnteredValue());
        return;
    case Kind::date:
        UIDateValue::readStoredDate(m_text, &effectiveDateSettings());
        return;
    }
}

// Unlike the copy constructor, this leaves the finished display behind, so the clone makes its own
// when asked. Block, kind and absent mark are kept.
UIValue UIValue::clone() const
{
    UIValue copy;
    copy.m_text = m_text;
    auto *carried = const_cast<Carried *>(this->carried());
    if (carried)
        carried->ref.ref();
    copy.m_tag = quintptr(carried) | (m_tag & (kKindBits | kAbsentBit));
    return copy;
}

// Store, display and absent mark play no part in equality. Interned settings usually agree by
// address, and the comparison by content runs only when both sides have some.
bool UIValue::operator==(const UIValue &other) const
{
    if (kind() != other.kind() || m_text != other.m_text)
        return false;
    if (settings() == other.settings())
        return true;
    return settings() && other.settings() && *settings() == *other.settings();
}

// --- UINumberValue ---

UINumberValue::UINumberValue(QString text, const NumberFormatDescriptor &settings, StoreRef store)
    : UIValue(Kind::number, std::move(text), intern(settings), std::move(store))
{
}

QString UINumberValue::getDecimalSeparator(const QString &locale)
{
    return localeDecimalSeparator(locale);
}

// --- UIDateValue ---

UIDateValue::UIDateValue(QString text, const std::optional<DateSpecificDescriptor> &settings, StoreRef store)
    : UIValue(Kind::date, std::move(text), settings ? intern(*settings) : nullptr, std::move(store))
{
}

// With time in the settings, "2024-03-01 10:15" is read by the first attempt and "2024-03-01" by
// the second. When false is returned, `result` must not be used.
bool UIDateValue::tryReadStoredDate(const QString &text, const DateSpecificDescriptor *settings, CivilDateTime &result)
{
    const DateSpecificDescriptor &effective = settings ? *settings : dateOnlySettings();
    if (readDateInPattern(text, effective.getSheetDateFormat(), effective.includeTime, result))
        return true;
    // A date without time in a column with time is a valid date at 00:00.
    return effective.includeTime && readDateInPattern(text, DateSpecificDescriptor::sheetDatePattern(), false, result);
}

// The throwing form of tryReadStoredDate(), for callers that want the failure reported and not a
// fallback.
CivilDateTime UIDateValue::readStoredDate(const QString &text, const DateSpecificDescriptor *settings)
{
    CivilDateTime result;
    if (!tryReadStoredDate(text, settings, result))
        throw FormatException(QStringLiteral("Invalid date: ") + text);
    return result;
}

} // namespace tabulon
