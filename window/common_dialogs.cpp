// SPDX-License-Identifier: MIT
// The password mask and the dialogs that both windows show.
#include "window/common_dialogs.h"

#include "commands/messages.h"
#include "window/accessibility.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QProxyStyle>
#include <QVBoxLayout>

namespace jiajiemi {

namespace {

QString FromUtf8(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

class StarMaskStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        // Only the password-character hint is answered here, with '*'; every other hint is passed
        // on to the style being proxied, so the box otherwise looks as the platform draws it.
        if (hint == SH_LineEdit_PasswordCharacter) return '*';
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

}  // namespace

void MaskPassword(QLineEdit& box) {
    box.setEchoMode(QLineEdit::Password);
    // The style is parented to the box because setStyle does not take ownership; it is deleted
    // along with the box.
    auto* mask = new StarMaskStyle;
    mask->setParent(&box);  // goes with the box
    box.setStyle(mask);
    // Dropped text would otherwise land in the box.
    box.setAcceptDrops(false);
}

std::optional<std::string> AskPasswordAgainDialog(QWidget* parent) {
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("确认密码对话框"));
    dialog.setWindowTitle(FromUtf8(messages::ConfirmPasswordCaption));
    dialog.setWindowModality(Qt::ApplicationModal);
    Describe(dialog, QStringLiteral("加密前再输入一次密码，以免密码输错后无法解密"));
    auto* label = new QLabel(FromUtf8(messages::ConfirmPasswordLabel), &dialog);
    label->setTextFormat(Qt::PlainText);
    auto* box = new QLineEdit(&dialog);
    box->setObjectName(QStringLiteral("确认密码编辑框"));
    MaskPassword(*box);
    label->setBuddy(box);
    Describe(*box, QStringLiteral("再输入一次同样的密码，以免输错"));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(label);
    layout->addWidget(box);
    layout->addWidget(buttons);
    // The height comes from the size hint, and the width is at least 220 pixels; fixing the size
    // means the dialog cannot be resized.
    dialog.setFixedSize(dialog.sizeHint().expandedTo(QSize(220, 0)));
    box->setFocus();
    // Cancel, Esc and the close button all give nothing. OK with an empty box still returns an
    // empty string, which is distinct from nothing.
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return box->text().toStdString();
}

bool AskYesNoBox(const QString& question) {
    QMessageBox box(QMessageBox::Question, FromUtf8(messages::Caption), question, QMessageBox::Yes | QMessageBox::No);
    // Enter answers No, so a hasty key press declines.
    box.setDefaultButton(QMessageBox::No);
    box.setTextFormat(Qt::PlainText);
    NameMessageIcon(box);
    box.setWindowModality(Qt::ApplicationModal);
    return box.exec() == QMessageBox::Yes;
}

std::optional<std::size_t> AskChoiceBox(const QString& question, const std::vector<std::string>& choices,
                                        std::size_t defaultChoice) {
    // No standard buttons are added, so only the given choices and the hidden Cancel below appear.
    QMessageBox box(QMessageBox::Question, FromUtf8(messages::Caption), question, QMessageBox::NoButton);
    box.setTextFormat(Qt::PlainText);
    std::vector<QPushButton*> buttons;
    for (const std::string& choice : choices) {
        const QString caption = QString::fromStdString(choice);
        QPushButton* button = box.addButton(caption, QMessageBox::ActionRole);
        // Named by its caption without its access key: "替换(&R)" is 替换.
        button->setObjectName(caption.left(caption.indexOf(QStringLiteral("(&"))));
        buttons.push_back(button);
    }
    // An out-of-range defaultChoice leaves no default button, and Enter then picks nothing in
    // particular.
    if (defaultChoice < buttons.size()) box.setDefaultButton(buttons[defaultChoice]);
    // Esc and the close button answer nothing, not the last button.
    QPushButton* none = box.addButton(QMessageBox::Cancel);
    none->hide();
    // Esc clicks the hidden Cancel, which matches none of the buttons below, so the result is
    // nothing.
    box.setEscapeButton(none);
    NameMessageIcon(box);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
    // The answer is found by comparing the clicked button's pointer against each added button.
    for (std::size_t k = 0; k < buttons.size(); ++k)
        if (box.clickedButton() == buttons[k]) return k;
    return std::nullopt;
}

QString WrappedToolTip(const QString& text) {
    // Below some fifty characters a tooltip never comes near the screen's width.
    if (text.size() <= 50) return text;
    // The text is escaped first so that "<" or "&" in a path stays text and is not read as markup.
    QString escaped = text.toHtmlEscaped();
    // A zero-width space after each "/" gives the wrapper a break point, so "/home/a/b" can break
    // after any slash.
    escaped.replace(u'/', QStringLiteral("/\u200b"));
    // Rich text ignores "\n", so line breaks become <br>.
    escaped.replace(u'\n', QStringLiteral("<br>"));
    // Rich text, which Qt's tooltip wraps at some eighty characters; plain text it would
    // not wrap before the screen's edge.
    return QStringLiteral("<p>") + escaped + QStringLiteral("</p>");
}

void ShowMessageBox(const QString& text, MessageStyle style) {
    // Any style other than Error or Warning gets the information icon.
    const QMessageBox::Icon icon = style == MessageStyle::Error     ? QMessageBox::Critical
                                   : style == MessageStyle::Warning ? QMessageBox::Warning
                                                                    : QMessageBox::Information;
    QMessageBox box(icon, FromUtf8(messages::Caption), text, QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    NameMessageIcon(box);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

}  // namespace jiajiemi
