#pragma once

#include <QString>
#include <QStringView>

namespace orv::core {

// Finds one text inside many others with letter case ignored, with the same result as
// QString::contains(needle, Qt::CaseInsensitive) but quicker: the needle is folded once, an ASCII
// needle takes a short path, and texts kept case-folded (QString::toCaseFolded) need no folding
// at all.
class CaselessMatcher
{
public:
    explicit CaselessMatcher(const QString &needle);

    bool matches(QStringView text) const;
    // The same for a text that is already case-folded.
    bool matchesFolded(QStringView foldedText) const;
    // Whether text begins with the needle, letter case ignored.
    bool isPrefixOf(QStringView text) const;

private:
    bool matchesAt(QStringView text, qsizetype at) const;

    QString m_needle;
    QString m_folded; // the needle case-folded
    bool m_ascii = true;
};

} // namespace orv::core
