// What Qt keeps of a dialog after it is closed, unless told. The dialogs'
// forms carry style sheets, and Qt's style-sheet machinery holds two kinds
// of leftovers per dialog opened, which a day of opening the dialogs on a
// production line turns into steady growth:
//
// - Pictures. Every dialog reads the pictures its style sheet names
//   (arrows, logo) afresh, and Qt keeps the copies drawn at the widgets'
//   sizes in its pixmap cache under keys of those fresh pictures: nobody
//   asks for them again, yet they stay until the cache is full (10 MB).
//   The cache is emptied when a dialog closes (what is still on screen is
//   drawn again at its next paint), by shrinking its limit to nothing and
//   back rather than by QPixmapCache::clear(): clear() also stops the
//   cache's clean-up timer, which is what forgets the names of the entries
//   gone, and with dialogs closed more often than it runs they would pile
//   up instead.
// - Editors inside spin boxes and time edits. Qt's style-sheet cache keeps
//   an entry for each such inner editor it was asked about but, as the
//   editor takes its rules from the box around it, never notes when the
//   editor is destroyed. Giving each inner editor a style sheet of its own
//   just before the dialog goes makes Qt note its end and drop the entry.
#pragma once

class QWidget;

// Called by a dialog as it is destroyed, with the dialog itself.
void releaseFormCaches(QWidget *window);
