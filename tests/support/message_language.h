#pragma once

// Tells an English sentence from a French one by words that only one of the two languages uses,
// so that a table test can walk messages and catch a text left in the other language. Names,
// codes and numbers put into the messages should be neutral ("X1").

#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>

namespace tabulon::test {

// The words of `text`, lower-cased, split at anything that is not a letter.
inline QStringList wordsOf(const QString &text)
{
    static const QRegularExpression notALetter(QStringLiteral("[^\\p{L}]+"));
    return text.toLower().split(notALetter, Qt::SkipEmptyParts);
}

// The English words of `text` that French never writes; empty for a French text.
inline QStringList englishWordsIn(const QString &text)
{
    static const QSet<QString> english{
        QStringLiteral("the"), QStringLiteral("is"), QStringLiteral("are"), QStringLiteral("was"),
        QStringLiteral("not"), QStringLiteral("cannot"), QStringLiteral("can"), QStringLiteral("please"),
        QStringLiteral("failed"), QStringLiteral("could"), QStringLiteral("with"), QStringLiteral("you"),
        QStringLiteral("your"), QStringLiteral("this"), QStringLiteral("that"), QStringLiteral("has"),
        QStringLiteral("have"), QStringLiteral("been"), QStringLiteral("successfully"), QStringLiteral("and"),
        QStringLiteral("to"), QStringLiteral("of"), QStringLiteral("for"), QStringLiteral("from"),
        QStringLiteral("error"), QStringLiteral("try"), QStringLiteral("again"), QStringLiteral("sheet"),
        QStringLiteral("column"), QStringLiteral("found"), QStringLiteral("invalid"), QStringLiteral("file"),
        QStringLiteral("disk"), QStringLiteral("server"), QStringLiteral("network"), QStringLiteral("blocked"),
        QStringLiteral("already"), QStringLiteral("exists"), QStringLiteral("delay"), QStringLiteral("expired"),
        QStringLiteral("unknown"), QStringLiteral("denied"), QStringLiteral("access"), QStringLiteral("settings"),
        QStringLiteral("go"), QStringLiteral("select"), QStringLiteral("set"), QStringLiteral("missing"),
        QStringLiteral("wrong"), QStringLiteral("number"), QStringLiteral("must"), QStringLiteral("be"),
        QStringLiteral("something"), QStringLiteral("went"), QStringLiteral("account"), QStringLiteral("created"),
        QStringLiteral("sign"), QStringLiteral("edit"), QStringLiteral("nested"), QStringLiteral("deeply"),
        QStringLiteral("which"), QStringLiteral("would"), QStringLiteral("no"), QStringLiteral("longer"),
    };
    QStringList found;
    for (const QString &word : wordsOf(text))
        if (english.contains(word))
            found.append(word);
    return found;
}

// The French words of `text` that English never writes; empty for an English text.
inline QStringList frenchWordsIn(const QString &text)
{
    static const QSet<QString> french{
        QStringLiteral("le"), QStringLiteral("la"), QStringLiteral("les"), QStringLiteral("des"),
        QStringLiteral("une"), QStringLiteral("est"), QStringLiteral("pas"), QStringLiteral("du"),
        QStringLiteral("veuillez"), QStringLiteral("échec"), QStringLiteral("erreur"), QStringLiteral("feuille"),
        QStringLiteral("colonne"), QStringLiteral("fichier"), QStringLiteral("réseau"), QStringLiteral("données"),
        QStringLiteral("vous"), QStringLiteral("votre"), QStringLiteral("été"), QStringLiteral("être"),
        QStringLiteral("dans"), QStringLiteral("avec"), QStringLiteral("pour"), QStringLiteral("sur"),
        QStringLiteral("cette"), QStringLiteral("ce"), QStringLiteral("réessayez"), QStringLiteral("puis"),
        QStringLiteral("n"), QStringLiteral("l"), QStringLiteral("d"), QStringLiteral("qu"),
    };
    QStringList found;
    for (const QString &word : wordsOf(text))
        if (french.contains(word))
            found.append(word);
    return found;
}

} // namespace tabulon::test
