/*
 * Whole-file byte reads and writes through QFile, for tests that compare files exactly.
 */
#include "FileBytes.h"

#include <QFile>

QByteArray ReadFileBytes(const std::string& path)
{
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool WriteFileBytes(const std::string& path, const QByteArray& contents)
{
    QFile file(QString::fromStdString(path));
    // A partial write also counts as failure.
    return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size();
}
