#include "U_Funcoes.h"


QString CompletaEsquerda(const QString &text, QChar fill, int width)
{
    qsizetype start = 0;
    while (start < text.size() && text[start].unicode() <= u' ')
        ++start;
    const QString rest = text.mid(start);
    if (rest.size() > width)
        return rest.left(width);
    return QString(width - rest.size(), fill) + rest;
}

QString VersaoDeTexto(const QString &v)
{
    const QString a = v.left(4);
    // B: from the sixth character up to the next point.
    const QString fromSixth = v.mid(5);
    const qsizetype point = fromSixth.indexOf(u'.');
    const QString b = point < 0 ? fromSixth : fromSixth.left(point);
    // The tail after ".B.", then C before its first point and D after it.
    const QString marker = u'.' + b + u'.';
    QString tail = v;
    const qsizetype at = v.indexOf(marker);
    if (at >= 0)
        tail = v.mid(at + marker.size());
    const qsizetype tp = tail.indexOf(u'.');
    const QString c = tp < 0 ? QString() : tail.left(tp);
    const QString d = tp < 0 ? tail : tail.mid(tp + 1);
    return a + u'.' + CompletaEsquerda(b, u'0', 2) + u'.' + CompletaEsquerda(c, u'0', 2) + u'.' + d;
}
