/*
 * Builds two modal dialogs on the stack, runs them and hands the answer back through out pointers.
 * Both go the same way: a styled page is laid over the dialog, rows are added per option or per
 * file, the button row closes it, and the shared run step sizes and executes it. Widgets belong to
 * the dialog and die with it when the function returns, so the answers are read from them right
 * after the run. Only an accepted run writes to the caller's variables.
 */
#include "apps/suite/ui/suite_drop_dialogs.h"

#include "apps/suite/ui/suite_look.h"
#include "platform/teskgui/tesk_gui.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QVBoxLayout>

namespace SuiteDropDialogs {

namespace {

// Looks the text up at run time. The literals are marked with QT_TRANSLATE_NOOP at the call, since
// the extraction tool can't see through this helper; both must name the same context or the lookup
// falls back to the source text.
QString tr(const char *text)
{
    return QCoreApplication::translate("SuiteDropDialogs", text);
}

QString fileName(const QString &path)
{
    return QFileInfo(path).fileName();
}

// A style sheet rule that selects on a dynamic property is not evaluated again when the property
// changes. Dropping and reapplying the style makes the new value show.
void repolish(QWidget *widget)
{
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}

QLabel *titleLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(parent);
    // Titles carry file names, which could be taken for rich text if they look like markup; plain
    // text shows them literally.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(suiteFont(label->font(), 19, true));
    label->setWordWrap(true);
    return label;
}

// Prepares, sizes and runs the dialog; true when it ended accepted.
bool run(QDialog &dialog)
{
    TeskLib::DialogUtilities::prepareDialog(dialog);
    // Read after the preparation, so margins set by that step would count. They are added to the
    // 560, which keeps the content width the same whatever the margins are.
    const QMargins margins = dialog.contentsMargins();
    dialog.resize(560 + margins.left() + margins.right(), dialog.sizeHint().height());
    return dialog.exec() == QDialog::Accepted;
}

} // namespace

OptionFrame::OptionFrame(QRadioButton *radio, QWidget *parent) : QFrame(parent), m_radio(radio) {}

// Labels let mouse presses through to their parent, so a press on the icon or text arrives here
// and the whole row acts as the radio button. A locked option has a disabled radio and stays
// unselected.
void OptionFrame::mousePressEvent(QMouseEvent *event)
{
    if (m_radio && m_radio->isEnabled())
        m_radio->setChecked(true);
    QFrame::mousePressEvent(event);
}

// The outer layout has no margins, so the page covers the dialog's whole content area and its
// background leaves no border. The inner layout holds the spacing and is the one callers add to.
// The dialog must not have a layout yet.
Page dialogPage(QDialog *dialog)
{
    dialog->setWindowTitle(QStringLiteral("Tesk Suite 2027"));
    auto *outer = new QVBoxLayout(dialog);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *page = new QWidget(dialog);
    page->setObjectName(QStringLiteral("SuiteDialogPage"));
    page->setAttribute(Qt::WA_StyledBackground);
    page->setStyleSheet(suiteStyleSheet());
    outer->addWidget(page);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(22, 22, 22, 18);
    layout->setSpacing(10);
    return {page, layout};
}

// The row comes back without a parent: the caller has to add it to a layout, which then owns it.
// The buttons only end the dialog's event loop with a result; reading the choices is left to the
// caller after the run.
QHBoxLayout *buttonRow(QWidget *parent, QPushButton **action, const QString &actionText, QDialog *dialog)
{
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    auto *cancel = new QPushButton(tr(QT_TRANSLATE_NOOP("SuiteDropDialogs", "Cancel")), parent);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    row->addWidget(cancel);
    auto *button = new QPushButton(actionText, parent);
    button->setDefault(true);
    QObject::connect(button, &QPushButton::clicked, dialog, &QDialog::accept);
    row->addWidget(button);
    if (action)
        *action = button;
    return row;
}

QPixmap programIcon(const QString &productId, int size, qreal ratio)
{
    const QString small = QStringLiteral(":/icons/%1-96.png").arg(productId);
    // The small file alone decides whether there is an icon. An empty pixmap leaves the caller's
    // label blank.
    if (!QFileInfo::exists(small))
        return QPixmap();
    QIcon icon(small);
    icon.addFile(QStringLiteral(":/icons/%1-256.png").arg(productId));
    // The ratio turns the logical size into device pixels: 36 at ratio 2 needs 72 and is served by
    // the 96 image, while ratio 3 needs 108 and takes the 256 one, so icons are scaled down rather
    // than up.
    return icon.pixmap(QSize(size, size), ratio, QIcon::Normal, QIcon::Off);
}

bool askProgram(QWidget *parent, const QString &file, const QString &type, const QList<SuiteDropOption> &options,
                const QString &preselected, bool offerNoAsk, QString *chosen, bool *noAsk)
{
    QDialog dialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::MSWindowsFixedSizeDialogHint);
    const Page page = dialogPage(&dialog);
    page.layout->addWidget(titleLabel(
        tr(QT_TRANSLATE_NOOP("SuiteDropDialogs", "Which program should open “%1”?")).arg(fileName(file)), page.page));
    // Each radio button sits in its own frame, and Qt's automatic exclusivity works only among
    // siblings. The group is what makes checking one row uncheck the others.
    auto *group = new QButtonGroup(&dialog);
    group->setExclusive(true);
    QHash<QAbstractButton *, QString> ids;
    for (const SuiteDropOption &option : options) {
        // Created without a parent; adding it to the row below moves it into the frame, which then
        // owns it.
        auto *radio = new QRadioButton;
        radio->setEnabled(!option.locked);
        auto *frame = new OptionFrame(radio, page.page);
        frame->setObjectName(QStringLiteral("SuiteOption"));
        frame->setAttribute(Qt::WA_StyledBackground);
        frame->setCursor(option.locked ? Qt::ArrowCursor : Qt::PointingHandCursor);
        auto *row = new QHBoxLayout(frame);
        row->setContentsMargins(10, 8, 12, 8);
        row->setSpacing(10);
        row->addWidget(radio, 0, Qt::AlignVCenter);
        auto *icon = new QLabel(frame);
        icon->setFixedSize(36, 36);
        icon->setPixmap(programIcon(option.id, 36, frame->devicePixelRatioF()));
        // A disabled label draws its pixmap greyed, matching the disabled radio button.
        icon->setEnabled(!option.locked);
        row->addWidget(icon, 0, Qt::AlignVCenter);
        auto *column = new QVBoxLayout;
        column->setSpacing(2);
        auto *name = new QLabel(frame);
        name->setTextFormat(Qt::PlainText);
        name->setText(option.name);
        name->setFont(suiteFont(name->font(), 15, true));
        column->addWidget(name);
        auto *sentence = new QLabel(frame);
        sentence->setTextFormat(Qt::PlainText);
        sentence->setText(option.note.isEmpty() ? option.sentence : option.sentence + u' ' + option.note);
        sentence->setWordWrap(true);
        sentence->setProperty("suiteRole", option.locked ? "faint" : "dim");
        column->addWidget(sentence);
        row->addLayout(column, 1);
        if (option.isDefault) {
            auto *tag = new QLabel(tr(QT_TRANSLATE_NOOP("SuiteDropDialogs", "Default")), frame);
            tag->setObjectName(QStringLiteral("SuiteDropTag"));
            tag->setProperty("suiteDefault", true);
            row->addWidget(tag, 0, Qt::AlignVCenter);
        }
        group->addButton(radio);
        ids.insert(radio, option.id);
        radio->setChecked(option.id == preselected);
        // Set by hand because the toggled signal is connected only afterwards, so the initial
        // check does not reach the handler. The frame is not shown yet and needs no repolish here.
        frame->setProperty("suiteSelected", radio->isChecked());
        // Switching rows fires this twice, once for the frame losing the selection and once for
        // the one gaining it, so both are redrawn. The frame is the context object, which ends the
        // connection with it.
        QObject::connect(radio, &QRadioButton::toggled, frame, [frame](bool checked) {
            frame->setProperty("suiteSelected", checked);
            repolish(frame);
        });
        page.layout->addWidget(frame);
    }
    QCheckBox *noAskBox = nullptr;
    if (offerNoAsk) {
        page.layout->addSpacing(4);
        noAskBox = new QCheckBox(tr(QT_TRANSLATE_NOOP("SuiteDropDialogs", "Do not ask again for .%1 files")).arg(type),
                                 page.page);
        page.layout->addWidget(noAskBox);
    }
    page.layout->addSpacing(6);
    QPushButton *open = nullptr;
    page.layout->addLayout(buttonRow(page.page, &open, tr(QT_TRANSLATE_NOOP("SuiteDropDialogs", "Open")), &dialog));
    // Without a matching preselected id no row is checked and the button starts disabled. The
    // direct call sets that first state; later changes come through the group's signal. The button
    // row must exist before this, as it fills in the pointer.
    const auto update = [group, open] { open->setEnabled(group->checkedButton() != nullptr); };
    update();
    QObject::connect(group, &QButtonGroup::buttonToggled, open, update);

    if (!run(dialog) || !group->checkedButton())
        return false;
    if (chosen)
        *chosen = ids.value(group->checkedButton());
    // Without the check box the result is false, so a caller's old value does not survive a
    // confirmed run.
    if (noAsk)
        *noAsk = noAskBox && noAskBox->isChecked();
    return true;
}

bool askPrograms(QWidget *parent, const QList<SuiteDropEntry> &entries, const QStringList &notOpenable,
                 QMap<QString, QString> *choices)
{
    QDialog dialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::MSWindowsFixedSizeDialogHint);
    const Page page = dialogPage(&dialog);
    // The count covers the files that can't be opened too: three entries and one such file give 4,
    // and the line below the grid accounts for the difference.
    page.layout->addWidget(titleLabel(tr(QT_TRANSLATE_NOOP("SuiteDropDialogs", "Open %1 files"))
                                          .arg(QString::number(entries.size() + notOpenable.size())),
                                      page.page));
    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(14);
    grid->setVerticalSpacing(8);
    grid->setColumnStretch(0, 1);
    // Kept in step with the entries: one combo box is added per entry, even if it stays empty,
    // because the result loop pairs them by index.
    QList<QComboBox *> combos;
    for (int i = 0; i < entries.size(); ++i) {
        const SuiteDropEntry &entry = entries.at(i);
        auto *label = new QLabel(page.page);
        label->setTextFormat(Qt::PlainText);
        label->setText(fileName(entry.file));
        grid->addWidget(label, i, 0);
        auto *combo = new QComboBox(page.page);
        for (const SuiteDropOption &option : entry.options) {
            // Locked options are left out here, unlike in the single-file dialog, which shows them
            // disabled. If all are locked, the combo box has no items.
            if (option.locked)
                continue;
            QString text = option.name;
            if (option.isDefault)
                text += QStringLiteral(" · ") + tr(QT_TRANSLATE_NOOP("SuiteDropDialogs", "Default"));
            if (option.availability == Installable)
                text += QStringLiteral(" · ") + tr(QT_TRANSLATE_NOOP("SuiteDropDialogs", "is installed first"));
            combo->addItem(QIcon(programIcon(option.id, 20, combo->devicePixelRatioF())), text, option.id);
        }
        // A preselected id that is empty, unknown or locked is not found and gives -1; the first
        // choosable option is taken instead. On an empty combo box, index 0 selects nothing.
        const int current = combo->findData(entry.preselected, Qt::UserRole, Qt::MatchExactly);
        combo->setCurrentIndex(current >= 0 ? current : 0);
        grid->addWidget(combo, i, 1);
        combos << combo;
    }
    page.layout->addLayout(grid);
    if (!notOpenable.isEmpty()) {
        QStringList names;
        for (const QString &path : notOpenable)
            names << fileName(path);
        auto *line = new QLabel(page.page);
        line->setTextFormat(Qt::PlainText);
        line->setText(
            tr(QT_TRANSLATE_NOOP("SuiteDropDialogs", "Not opened: %1. No program of the suite opens this type."))
                .arg(names.join(QStringLiteral(", "))));
        line->setWordWrap(true);
        line->setProperty("suiteRole", "dim");
        page.layout->addWidget(line);
    }
    page.layout->addSpacing(6);
    QPushButton *openAll = nullptr;
    page.layout->addLayout(
        buttonRow(page.page, &openAll, tr(QT_TRANSLATE_NOOP("SuiteDropDialogs", "Open all")), &dialog));
    // With no entries there is nothing to confirm, so only cancelling is left.
    openAll->setEnabled(!entries.isEmpty());

    if (!run(dialog))
        return false;
    if (choices) {
        for (int i = 0; i < entries.size(); ++i) {
            const QString id = combos.at(i)->currentData().toString();
            // An empty combo box has no current data and yields an empty id; its file is left out
            // of the map. The map is not cleared first, and a path that occurs twice keeps the
            // later choice.
            if (!id.isEmpty())
                choices->insert(entries.at(i).file, id);
        }
    }
    return true;
}

} // namespace SuiteDropDialogs
