#pragma once

#include <QLineEdit>

namespace platform {

// A masked edit as the window uses it. Its mask uses the classic letters: "0" a required
// digit, "9" an optional digit, "!" and the "1" after the first ";" keep literals in the text,
// the last part is the blank character. Text() reads every unfilled position as a blank in its
// own place ("2024/5 "), unlike QLineEdit::text(), which drops them.
class MaskEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit MaskEdit(QWidget* parent = nullptr);

    void setEditMask(const QString& classicMask);
    QString Text() const;
    // True when every required position is filled.
    bool isComplete() const { return hasAcceptableInput(); }

    static const QString kInvalidInput;

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    bool refuseLeaving();

    QString m_textAtEntry;
    bool m_refusing = false;
};

} // namespace platform
