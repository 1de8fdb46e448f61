#include "data_editor/viewer/sheet.h"

#include <algorithm>

namespace tabulon {

namespace {

// Stored values never have a null text, so that a default UIValue can mark an empty slot.
void keepPresent(UIValue &value)
{
    if (value.text().isNull())
        value.setText(QStringLiteral(""));
}

bool isSlotEmpty(const UIValue &value)
{
    return value.text().isNull();
}

} // namespace

QString toString(ColumnType type)
{
    switch (type) {
    case ColumnType::text:
        return QStringLiteral("ColumnType.text");
    case ColumnType::number:
        return QStringLiteral("ColumnType.number");
    case ColumnType::date:
        return QStringLiteral("ColumnType.date");
    case ColumnType::image:
        return QStringLiteral("ColumnType.image");
    case ColumnType::document:
        return QStringLiteral("ColumnType.document");
    case ColumnType::reference:
        return QStringLiteral("ColumnType.reference");
    case ColumnType::paragraph:
        return QStringLiteral("ColumnType.paragraph");
    }
    return {};
}

QString cellKey(int row, int column)
{
    return QString::number(row) + QLatin1Char(',') + QString::number(column);
}

std::optional<std::pair<int, int>> parseCellKey(const QString &key)
{
    const qsizetype comma = key.indexOf(QLatin1Char(','));
    if (comma < 0)
        return std::nullopt;
    bool rowOk = false;
    bool columnOk = false;
    const int row = QStringView(key).left(comma).toInt(&rowOk);
    const int column = QStringView(key).mid(comma + 1).toInt(&columnOk);
    if (!rowOk || !columnOk || row < 0 || column < 0)
        return std::nullopt;
    return std::pair{row, column};
}

QString ColumnConfig::textParameter(const QString &key) const
{
    const auto found = parameters.find(key);
    return found == parameters.end() ? QString() : found->second.toString();
}

Sheet::Sheet(QString id, QString name, QString label, int rowCount)
    : id(std::move(id)), name(std::move(name)), label(std::move(label)), rowCount(rowCount)
{
}

ColumnConfig Sheet::getColumnConfig(int column) const
{
    const auto found = m_columnConfigs.find(column);
    return found == m_columnConfigs.end() ? ColumnConfig{} : found->second;
}

void Sheet::setColumnConfig(int column, ColumnConfig config)
{
    m_columnConfigs[column] = std::move(config);
}

void Sheet::setColumnAsReference(int column, OrderedMap<QString, QVariant> parameters)
{
    setColumnConfig(column, {ColumnType::reference, std::move(parameters)});
}

void Sheet::setColumnAsParagraph(int column, OrderedMap<QString, QVariant> parameters)
{
    setColumnConfig(column, {ColumnType::paragraph, std::move(parameters)});
}

void Sheet::setColumnName(int column, const QString &name)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        m_customColumnNames.erase(column);
    else
        m_customColumnNames[column] = trimmed;
}

QString Sheet::getColumnName(int column) const
{
    const auto found = m_customColumnNames.find(column);
    return found == m_customColumnNames.end() ? columnLetters(column) : found->second;
}

QString Sheet::columnLetters(int column)
{
    QString letters;
    for (int n = column; n >= 0; n = n / 26 - 1)
        letters.prepend(QChar(u'A' + n % 26));
    return letters;
}

void Sheet::setColumnEmptyValue(int column, UIValue value)
{
    m_columnEmptyValues[column] = std::move(value);
}

const UIValue *Sheet::columnEmptyValue(int column) const
{
    const auto found = m_columnEmptyValues.find(column);
    return found == m_columnEmptyValues.end() ? nullptr : &found->second;
}

Sheet::Row &Sheet::rowForWrite(int row)
{
    if (size_t(row) >= m_rows.size())
        m_rows.resize(size_t(row) + 1);
    return m_rows[size_t(row)];
}

UIValue *Sheet::mutableCell(int row, int column)
{
    return const_cast<UIValue *>(cell(row, column));
}

void Sheet::setLabel(Row &row, int column, const QString &label)
{
    auto found = std::find_if(row.labels.begin(), row.labels.end(), [column](const auto &entry) { return entry.first == column; });
    if (label.isEmpty()) {
        if (found != row.labels.end())
            row.labels.erase(found);
    } else if (found != row.labels.end()) {
        found->second = label;
    } else {
        row.labels.emplace_back(column, label);
    }
}

void Sheet::setCell(int row, int column, UIValue value, const QString &referenceLabel, bool forceUpdate)
{
    if (row < 0 || column < 0 || (isColumnReadonly(column) && !forceUpdate))
        return;
    Row &target = rowForWrite(row);
    if (size_t(column) >= target.values.size())
        target.values.resize(size_t(column) + 1);
    keepPresent(value);
    target.values[size_t(column)] = std::move(value);
    setLabel(target, column, referenceLabel);
}

void Sheet::setCellFromString(int row, int column, const QString &text, bool forceUpdate, const QString &referenceLabel)
{
    if (row < 0 || column < 0 || (isColumnReadonly(column) && !forceUpdate))
        return;
    UIValue value;
    if (text.isEmpty()) {
        value = UIValue(QStringLiteral(""));
    } else if (const UIValue *held = cell(row, column)) {
        value = *held;
        value.setUserEnteredValue(text);
    } else {
        value = UIValue(text);
    }
    setCell(row, column, std::move(value), referenceLabel, forceUpdate);
}

bool Sheet::enterIntoCell(int row, int column, const QString &text)
{
    UIValue *held = mutableCell(row, column);
    if (!held)
        return false;
    held->setUserEnteredValue(text);
    keepPresent(*held);
    return true;
}

UIValue Sheet::getCell(int row, int column) const
{
    const UIValue *held = cell(row, column);
    return held ? *held : UIValue(QStringLiteral(""));
}

const UIValue *Sheet::cell(int row, int column) const
{
    if (row < 0 || column < 0 || size_t(row) >= m_rows.size())
        return nullptr;
    const std::vector<UIValue> &values = m_rows[size_t(row)].values;
    if (size_t(column) >= values.size() || isSlotEmpty(values[size_t(column)]))
        return nullptr;
    return &values[size_t(column)];
}

QString Sheet::getCellReferenceLabel(int row, int column) const
{
    if (row < 0 || size_t(row) >= m_rows.size())
        return {};
    for (const auto &[labelColumn, label] : m_rows[size_t(row)].labels) {
        if (labelColumn == column)
            return label;
    }
    return {};
}

OrderedMap<QString, UIValue> Sheet::cells() const
{
    OrderedMap<QString, UIValue> copy;
    for (size_t row = 0; row < m_rows.size(); ++row) {
        const std::vector<UIValue> &values = m_rows[row].values;
        for (size_t column = 0; column < values.size(); ++column) {
            if (!isSlotEmpty(values[column]))
                copy.insert({cellKey(int(row), int(column)), values[column]});
        }
    }
    return copy;
}

} // namespace tabulon
