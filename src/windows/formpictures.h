// The dialogs' forms name their pictures (arrows, logo) in style sheets.
// Every dialog opened reads them afresh, and Qt keeps the copies it drew
// at the widgets' sizes in its pixmap cache under keys of those fresh
// pictures: once the dialog is closed nobody can ask for them again, yet
// they would stay until the cache is full (10 MB), a little more with every
// dialog opened. A dialog closing drops them; whatever is still on screen
// is drawn again at its next paint.
//
// The cache is emptied by shrinking its limit to nothing and back rather
// than by QPixmapCache::clear(): clear() also stops the cache's clean-up
// timer, which is what forgets the names of entries gone, so with dialogs
// closed more often than that timer runs the names would pile up instead.
#pragma once

#include <QPixmapCache>

inline void dropFormPictures()
{
    const int limit = QPixmapCache::cacheLimit();
    QPixmapCache::setCacheLimit(0);
    QPixmapCache::setCacheLimit(limit);
}
