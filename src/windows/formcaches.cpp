#include "formcaches.h"

#include <QAbstractSpinBox>
#include <QLineEdit>
#include <QPixmapCache>
#include <QWidget>

void releaseFormCaches(QWidget *window)
{
    // The box's own rules still apply to the editor; the dialog is closed
    // and about to go, so nothing is drawn with them any more.
    static const QString kOwnSheet = QStringLiteral("* {}");
    for (QAbstractSpinBox *box : window->findChildren<QAbstractSpinBox *>()) {
        for (QLineEdit *editor : box->findChildren<QLineEdit *>(QString(), Qt::FindDirectChildrenOnly)) {
            if (editor->styleSheet().isEmpty())
                editor->setStyleSheet(kOwnSheet);
        }
    }
    const int limit = QPixmapCache::cacheLimit();
    QPixmapCache::setCacheLimit(0);
    QPixmapCache::setCacheLimit(limit);
}
