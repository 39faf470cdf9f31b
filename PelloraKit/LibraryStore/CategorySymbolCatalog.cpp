/*
 * Holds the fixed list of symbol names accepted for category icons and hands it out as a set for
 * quick lookup. The set is built on first use and shared by later callers.
 */
#include "PelloraKit/LibraryStore/CategorySymbolCatalog.h"

namespace pellora::CategorySymbolCatalog {

const QSet<QString>& allowedSymbols()
{
    // A function-local static is initialised once, even when several threads call at the same
    // time, and the returned reference stays valid until static objects are destroyed at exit.
    static const QSet<QString> symbols = [] {
        static const char* const names[] = {
            "airplane", "atom", "bag", "baseball", "basketball", "bicycle", "book", "bookmark", "books.vertical",
            "brain.head.profile", "briefcase", "building.columns", "calendar", "camera", "car", "cart", "chart.bar",
            "chart.line.uptrend.xyaxis", "character.book.closed", "chevron.left.forwardslash.chevron.right", "clock",
            "cloud.sun", "cpu", "cross.case", "cup.and.saucer", "desktopcomputer", "dice", "doc.text",
            "dollarsign.circle", "dumbbell", "figure.and.child.holdinghands", "figure.boxing", "figure.fishing",
            "figure.golf", "figure.run", "film", "flag.checkered", "folder", "fork.knife", "fork.knife.circle",
            "gamecontroller", "gift", "globe.americas", "graduationcap", "hammer", "headphones", "heart", "house",
            "iphone", "laptopcomputer", "leaf", "lightbulb", "lock", "map", "mountain.2", "music.note", "network",
            "newspaper", "paintbrush", "paintpalette", "pawprint", "person.2", "photo", "play.rectangle", "scissors",
            "scroll", "shield", "soccerball", "sofa", "sparkles", "sportscourt", "square.grid.2x2", "star",
            "steeringwheel", "tennisball", "tent", "terminal", "text.book.closed", "tram", "tshirt", "tv",
            "wineglass", "wrench.and.screwdriver",
        };
        QSet<QString> set;
        // The array length is taken from the list, so adding a name needs no count to be updated.
        // A name listed twice would simply collapse into one entry.
        for (const char* name : names)
            set.insert(QLatin1String(name));
        return set;
    }();
    return symbols;
}

}  // namespace pellora::CategorySymbolCatalog
