#pragma once

#include <QString>
#include <QWidget>
#include <optional>

class QLabel;

namespace veltra {

class OutlinedField;

// The wizard's optional "Folder code from another computer": empty starts a new folder; a
// code joins that computer's folder. The code is a secret, so it is typed or pasted masked,
// and a code that will not do is refused here, with the reason, before anything is created.
class JoinCodeField : public QWidget {
    Q_OBJECT
public:
    explicit JoinCodeField(QWidget *parent = nullptr);

    // Empty, or a code that parses.
    bool isAcceptable() const;
    // The root directory to join; nullopt for a new folder or a refused code.
    std::optional<QString> rootWriteCap() const;
    OutlinedField *field() const { return _field; }

signals:
    void changed();

private:
    void _check();

    OutlinedField *_field = nullptr;
    QLabel *_problem = nullptr;
};

} // namespace veltra
