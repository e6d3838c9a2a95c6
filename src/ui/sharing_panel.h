#pragma once

#include <QString>
#include <QWidget>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace veltra {

// The content of the settings' "Sharing" panel: the folder code, hidden until "Show", and
// "Copy". The code is read from the node's alias file only when asked for and dropped again
// when hidden; the clipboard is the only way it leaves the program.
class SharingPanel : public QWidget {
    Q_OBJECT
public:
    // nodeDir: the node whose `tahoe:` alias names the synced root directory.
    explicit SharingPanel(QString nodeDir, QWidget *parent = nullptr);

    void setNodeDir(QString nodeDir) { _nodeDir = std::move(nodeDir); }
    bool isCodeShown() const { return _shown; }
    void hideCode();

    static constexpr int copiedFeedbackMs = 2000;

signals:
    // The code was shown or copied: another computer may change the folder from now on.
    void codeGivenOut();

protected:
    void hideEvent(QHideEvent *event) override;

private:
    std::optional<QString> _readCode() const;
    void _showPressed();
    void _copyPressed();
    void _setUnavailable(bool unavailable);

    QString _nodeDir;
    bool _shown = false;
    QLineEdit *_codeView = nullptr;
    QPushButton *_showButton = nullptr;
    QPushButton *_copyButton = nullptr;
    QLabel *_unavailable = nullptr;
};

} // namespace veltra
