#pragma once

#include "PelloraMac/Session/CompanionSessionFixture.h"
#include "PelloraMac/UI/CompanionViewEnvironment.h"

#include <QWidget>

namespace pellora::test {

// A fixture of sessions (the session tests' or the controller tests'), with the views' environment
// on the same manual clock and the test's own ticker. Texts are the keys themselves unless a test
// supplies a catalog.
template <typename Base>
class CompanionViewFixtureOn : public Base {
public:
    // Shows the widget offscreen and lets the redraw it scheduled run.
    template <typename W>
    W* shown(W* widget)
    {
        widget->show();
        spinTurns(3);
        return widget;
    }
    template <typename W = QWidget>
    static W* child(const QWidget* root, const char* name)
    {
        return root->findChild<W*>(QString::fromLatin1(name));
    }
    // Shown within its window (not hidden itself or by an ancestor).
    static bool showing(const QWidget* root, const char* name)
    {
        const QWidget* found = child(root, name);
        return found && found->isVisibleTo(root);
    }

    CompanionTicker ticker;
    CompanionViewEnvironment view{{}, Base::locale, Base::clock, ticker};
};

using CompanionViewFixture = CompanionViewFixtureOn<SessionFixture>;

}  // namespace pellora::test
