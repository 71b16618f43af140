#pragma once
// A read-only tree view of top-level nodes with images, whose node texts are published as a
// string list for form translation.
#include "classes.h"
#include "forms.h"

#include <QTreeWidget>

namespace ts::forms {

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
    void SetImages(TImageList *images) { m_images = images; }
    void AddNode(const QString &text);
    // The image a node shows.
    int ImageIndex(int node) const;
    void SetImageIndex(int node, int image);

private:
    TTreeNodes m_nodes{this};
    TImageList *m_images = nullptr;
};

} // namespace ts::forms
