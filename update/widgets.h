#pragma once
// Controls of the update windows: a flat picture button with a caption, a gauge with its
// percentage, and a tree view whose node texts are published as a string list.
#include "classes.h"
#include "forms.h"

#include <QPushButton>
#include <QTreeWidget>

namespace ts::update {

// Flat button with a picture and a caption, hand cursor.
class TFlatButton : public ts::forms::TTextControl<QPushButton> {
    Q_OBJECT
    Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)
    Q_PROPERTY(QString Hint READ Hint WRITE SetHint)
public:
    explicit TFlatButton(QWidget *parent = nullptr);
};

// Horizontal bar from MinValue to MaxValue with the percentage done written over it; a
// maximum not above the minimum shows 0 %.
class TGauge : public QWidget {
    Q_OBJECT
    Q_PROPERTY(qint64 MaxValue READ MaxValue WRITE SetMaxValue)
    Q_PROPERTY(qint64 Progress READ Progress WRITE SetProgress)
public:
    explicit TGauge(QWidget *parent = nullptr);
    qint64 MinValue() const { return 0; }
    qint64 MaxValue() const { return m_max; }
    void SetMaxValue(qint64 v);
    qint64 Progress() const { return m_progress; }
    void SetProgress(qint64 v);
    int PercentDone() const;
    void SetForeColor(const QColor &c) { m_fore = c; update(); }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    qint64 m_max = 100;
    qint64 m_progress = 0;
    QColor m_fore{Qt::blue};
};

// The node texts of a tree view as lines ("Items.Strings(n)" to form translation).
class TTreeNodes : public ts::classes::TStrings {
    Q_OBJECT
public:
    explicit TTreeNodes(QTreeWidget *tree) : TStrings(tree), m_tree(tree) {}
    int Count() const override { return m_tree->topLevelItemCount(); }

protected:
    QString GetAt(int index) const override { return m_tree->topLevelItem(index)->text(0); }
    void PutAt(int index, const QString &line) override { m_tree->topLevelItem(index)->setText(0, line); }

private:
    QTreeWidget *m_tree;
};

// Read-only list of top-level nodes, each showing an image of its image list.
class TTreeView : public QTreeWidget {
    Q_OBJECT
    Q_PROPERTY(ts::classes::TStrings *Items READ Items)
public:
    explicit TTreeView(QWidget *parent = nullptr);
    ts::classes::TStrings *Items() { return &m_nodes; }
    void SetImages(ts::forms::TImageList *images) { m_images = images; }
    void AddNode(const QString &text);
    // The image a node shows.
    int ImageIndex(int node) const;
    void SetImageIndex(int node, int image);

private:
    TTreeNodes m_nodes{this};
    ts::forms::TImageList *m_images = nullptr;
};

} // namespace ts::update
