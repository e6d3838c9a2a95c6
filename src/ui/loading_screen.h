#pragma once

#include <QWidget>

namespace veltra {

// Shown while the settings load: a centred indeterminate circular indicator and nothing else.
class LoadingScreen : public QWidget {
    Q_OBJECT
public:
    explicit LoadingScreen(QWidget *parent = nullptr);
};

} // namespace veltra
