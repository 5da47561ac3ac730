// Writes the program's icon as PNGs at the common sizes into
// FOLDER/NxN/apps/velloquarnite.png, the layout of the hicolor icon theme.
#include <QDir>
#include <QGuiApplication>
#include <iostream>

#include "app/AppIcon.h"

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::cerr << "usage: vq_icons FOLDER\n";
        return 2;
    }
    // Drawing needs no screen.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    for (int size : vq::kAppIconSizes) {
        const QString sub = QStringLiteral("%1x%1/apps").arg(size);
        const QString path = folder.filePath(sub + QStringLiteral("/velloquarnite.png"));
        if (!QDir().mkpath(folder.filePath(sub)) || !vq::drawAppIcon(size).save(path)) {
            std::cerr << "vq_icons: cannot write " << path.toStdString() << "\n";
            return 1;
        }
    }
    return 0;
}
