#pragma once

// A test double of the file dialogs: answers from queues that the test fills, and records what
// each call asked. An empty queue answers as a cancelled dialog.

#include "ui_kit/file_dialogs.h"

#include <QFileInfo>

#include <deque>
#include <vector>
#include <memory>

namespace tabulon::test {

class FakeFileDialogs : public FileDialogs {
public:
    struct SaveCall {
        QString title;
        QString proposedName;
        QString extension;
    };

    std::deque<std::optional<QString>> saveAnswers;
    std::deque<std::optional<OpenedFile>> openAnswers;
    std::vector<SaveCall> saveCalls;
    std::vector<QString> openCalls;
    // The limit each open was asked with, in the order of openCalls.
    std::vector<qint64> openLimits;
    std::deque<std::optional<PickedFile>> pickAnswers;
    std::vector<PickFilter> pickCalls;

    using FileDialogs::openFile;

    QCoro::Task<std::optional<QString>> saveFile(QWidget *, QString title, QString proposedName,
                                                 QString extension) override
    {
        saveCalls.push_back({title, proposedName, extension});
        std::optional<QString> answer;
        if (!saveAnswers.empty()) {
            answer = saveAnswers.front();
            saveAnswers.pop_front();
        }
        co_return answer;
    }

    QCoro::Task<std::optional<OpenedFile>> openFile(QWidget *, QString extension, qint64 maxBytes) override
    {
        openCalls.push_back(extension);
        openLimits.push_back(maxBytes);
        std::optional<OpenedFile> answer;
        if (!openAnswers.empty()) {
            answer = openAnswers.front();
            openAnswers.pop_front();
        }
        co_return answer;
    }

    QCoro::Task<std::optional<PickedFile>> pickFile(QWidget *, PickFilter filter) override
    {
        pickCalls.push_back(filter);
        std::optional<PickedFile> answer;
        if (!pickAnswers.empty()) {
            answer = pickAnswers.front();
            pickAnswers.pop_front();
        }
        co_return answer;
    }
};

// A picked file as the dialogs give it for the file at `path`: its name, the path, its size on disk.
inline PickedFile pickedFileAt(const QString &path)
{
    const QFileInfo info(path);
    return PickedFile{info.fileName(), path, info.size()};
}

// Installs a FakeFileDialogs for one scope and the platform's dialogs again after.
class ScopedFakeFileDialogs {
public:
    ScopedFakeFileDialogs() : m_dialogs(std::make_shared<FakeFileDialogs>()) { FileDialogs::install(m_dialogs); }
    ~ScopedFakeFileDialogs() { FileDialogs::install(nullptr); }
    FakeFileDialogs *operator->() const { return m_dialogs.get(); }

private:
    std::shared_ptr<FakeFileDialogs> m_dialogs;
};

} // namespace tabulon::test
