#include "ui/loading_screen.h"

#include "ui/busy_indicator.h"

#include <QGridLayout>

namespace veltra {

LoadingScreen::LoadingScreen(QWidget *parent) : QWidget(parent)
{
    auto *layout = new QGridLayout(this);
    layout->addWidget(new BusyIndicator(44, this), 0, 0, Qt::AlignCenter);
}

} // namespace veltra
