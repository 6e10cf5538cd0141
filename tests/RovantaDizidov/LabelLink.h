#pragma once
// The first link of a rich-text label, found without the pointer.
#include <QAbstractTextDocumentLayout>
#include <QLabel>
#include <QPoint>
#include <QString>
#include <QStyle>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

// Where the first link of a rich-text label is, in the label's coordinates
// (a null point when it has none), and its target in aTarget: found in the
// label's own text document (its text control's) as the label last laid it
// out, and placed where the label places its document (inside its contents
// rectangle, less its margin and indent, centred vertically as its
// alignment says). No pointer is moved: under load the pointer's shape
// followed its moves too late to be read.
inline QPoint LinkIn(QLabel* aLabel, QString& aTarget)
{
    // Painting lays the document out at the label's width.
    aLabel->grab();
    const QTextDocument* document = aLabel->findChild<QTextDocument*>();
    if (!document)
        return QPoint();
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid() || !fragment.charFormat().isAnchor())
                continue;
            // The middle of the link's first character.
            const QTextLayout* layout = block.layout();
            const int at = fragment.position() - block.position();
            const QTextLine line = layout->lineForTextPosition(at);
            if (!line.isValid())
                continue;
            const QPointF inDocument = layout->position()
                + QPointF((line.cursorToX(at) + line.cursorToX(at + 1)) / 2, line.y() + line.height() / 2);
            aTarget = document->documentLayout()->anchorAt(inDocument);
            QRect area = aLabel->contentsRect().adjusted(aLabel->margin(), aLabel->margin(), -aLabel->margin(),
                                                         -aLabel->margin());
            const Qt::Alignment align = QStyle::visualAlignment(aLabel->layoutDirection(), aLabel->alignment());
            int indent = aLabel->indent();
            if (indent < 0 && aLabel->frameWidth() > 0)
                indent = aLabel->fontMetrics().horizontalAdvance(QLatin1Char('x')) / 2 - aLabel->margin();
            if (indent > 0) {
                if (align & Qt::AlignLeft)
                    area.setLeft(area.left() + indent);
                if (align & Qt::AlignRight)
                    area.setRight(area.right() - indent);
                if (align & Qt::AlignTop)
                    area.setTop(area.top() + indent);
                if (align & Qt::AlignBottom)
                    area.setBottom(area.bottom() - indent);
            }
            const qreal height = document->documentLayout()->documentSize().height();
            qreal top = 0;
            if (align & Qt::AlignVCenter)
                top = qMax((area.height() - height) / 2, qreal(0));
            else if (align & Qt::AlignBottom)
                top = qMax(area.height() - height, qreal(0));
            return (inDocument + QPointF(area.x(), area.y() + top)).toPoint();
        }
    }
    return QPoint();
}
