"""Writes real .docx packages for the Word import tests, from JSON specs.

    /usr/bin/python3 word_fixture.py specs.json outdir     # specs: {"name.docx": spec, ...}

python-docx builds the package (its default template: styles, settings,
numbering, theme) and the paragraphs, runs, pictures and tables of the spec;
the package is then edited as a ZIP for what python-docx does not write:
raw WordprocessingML paragraphs, parts added, replaced, renamed or dropped, and
extra relationships (an SVG picture, a link to an outside address).

Spec keys:
  blocks        list of: "text" | {"runs": [{"t": text, "b","i","u","sup","sub","bcs": bool}]}
                | {"style": name, "text": text} (a paragraph in a style of the template, e.g. "List Number")
                | {"picture": "png"|"gif", "text": before, "rgb": [r, g, b]}
                | {"table": [[cell, ...], ...], "table_style": name} (no style: Word's Normal Table, no borders)
                | {"xml": "<w:p>...</w:p>"} (raw body XML, every prefix of the template declared)
  parts         {entry: text} added or replaced
  media         {entry: [r, g, b] or "gif"} PNG pictures (48 x 32, one colour) or a GIF added; name them in rels
  drop_parts    [entry, ...]
  rename_parts  {old entry: new entry} (relationship targets follow)
  rels          [{"Id", "Type", "Target", "TargetMode"?}] added to word/_rels/document.xml.rels
  cut_parts     {entry: fraction} keeps only the first fraction of the entry's bytes (a package saved half-way)
  notes         {"footnotes": xml, "endnotes": xml}: parts added through python-docx's package API, with
                their relationship and content type, as Word adds them
  numbering     [xml, ...] w:abstractNum and w:num elements added to the numbering part (abstract
                definitions before the lists, as Word orders them)
  style_numpr   {style name: "<w:numPr>...</w:numPr>"} numbering linked to a paragraph style
  styles        [xml, ...] w:style elements added to the styles part
  chunks        {relationship id: {"target": name under word/, "type": content type, and "text": the
                part's text, or "docx": a spec of a package built the same way}}: content embedded with
                w:altChunk (the body refers to it with {"xml": "<w:altChunk r:id=\"...\"/>"}); "encoding"
                writes the text in another encoding than UTF-8
"""
import io
import json
import struct
import sys
import zipfile
import zlib

import docx
from docx.opc.constants import RELATIONSHIP_TYPE as RT
from docx.opc.packuri import PackURI
from docx.opc.part import Part
from docx.oxml import parse_xml
from docx.oxml.ns import nsdecls
from docx.shared import Cm

IMAGE_REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/image"
AFCHUNK_REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/aFChunk"


def png(width=48, height=32, rgb=(200, 30, 30)):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    raw = b"".join(b"\x00" + bytes(rgb) * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


GIF = (b"GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04\x01\x00\x00\x00\x00"
       b",\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;")


def build(spec):
    d = docx.Document()
    raw = {}
    for n, block in enumerate(spec.get("blocks", [])):
        if isinstance(block, str):
            d.add_paragraph(block)
        elif "runs" in block:
            p = d.add_paragraph()
            for r in block["runs"]:
                run = p.add_run(r.get("t", ""))
                run.bold = r.get("b")
                run.italic = r.get("i")
                run.underline = r.get("u")
                run.font.superscript = r.get("sup")
                run.font.subscript = r.get("sub")
        elif "style" in block:
            d.add_paragraph(block.get("text", ""), style=block["style"])
        elif "picture" in block:
            p = d.add_paragraph(block.get("text", ""))
            data = GIF if block["picture"] == "gif" else png(rgb=tuple(block.get("rgb", (200, 30, 30))))
            p.add_run().add_picture(io.BytesIO(data), width=Cm(1))
        elif "table" in block:
            rows = block["table"]
            t = d.add_table(rows=len(rows), cols=max(len(r) for r in rows), style=block.get("table_style"))
            for i, row in enumerate(rows):
                for j, cell in enumerate(row):
                    t.cell(i, j).text = cell
        elif "xml" in block:
            marker = "@@RAW%d@@" % n
            d.add_paragraph(marker)
            raw[marker] = block["xml"]
    add_notes(d, spec.get("notes", {}))
    numbering = d.part.numbering_part.element
    for xml in spec.get("numbering", []):
        el = parse_xml(xml.replace("<w:abstractNum ", "<w:abstractNum %s " % nsdecls("w"), 1)
                       .replace("<w:num ", "<w:num %s " % nsdecls("w"), 1))
        first_num = numbering.find("{%s}num" % el.nsmap["w"])
        if el.tag.endswith("}abstractNum") and first_num is not None:
            first_num.addprevious(el)
        else:
            numbering.append(el)
    for name, num_pr in spec.get("style_numpr", {}).items():
        ppr = d.styles[name].element.get_or_add_pPr()
        ppr.insert(0, parse_xml(num_pr.replace("<w:numPr>", "<w:numPr %s>" % nsdecls("w"), 1)))
    for xml in spec.get("styles", []):
        d.styles.element.append(parse_xml(xml.replace("<w:style ", "<w:style %s " % nsdecls("w"), 1)))
    out = io.BytesIO()
    d.save(out)
    return edit(out.getvalue(), spec, raw)


NOTE_PARTS = {
    "footnotes": (RT.FOOTNOTES, "application/vnd.openxmlformats-officedocument.wordprocessingml.footnotes+xml"),
    "endnotes": (RT.ENDNOTES, "application/vnd.openxmlformats-officedocument.wordprocessingml.endnotes+xml"),
}


def add_notes(d, notes):
    for kind, xml in notes.items():
        rel_type, content_type = NOTE_PARTS[kind]
        part = Part(PackURI("/word/%s.xml" % kind), content_type, xml.encode("utf-8"), d.part.package)
        d.part.relate_to(part, rel_type)


def edit(package, spec, raw):
    src = zipfile.ZipFile(io.BytesIO(package))
    entries = {name: src.read(name) for name in src.namelist()}
    order = list(src.namelist())
    doc = entries["word/document.xml"].decode("utf-8")
    for marker, xml in raw.items():
        start = doc.rfind("<w:p>", 0, doc.index(marker))
        end = doc.index("</w:p>", doc.index(marker)) + len("</w:p>")
        doc = doc[:start] + xml + doc[end:]
    entries["word/document.xml"] = doc.encode("utf-8")
    rels = entries["word/_rels/document.xml.rels"].decode("utf-8")
    for old, new in spec.get("rename_parts", {}).items():
        entries[new] = entries.pop(old)
        order[order.index(old)] = new
        rels = rels.replace('Target="' + old[len("word/"):] + '"', 'Target="' + new[len("word/"):] + '"')
    for rel in spec.get("rels", []):
        mode = ' TargetMode="%s"' % rel["TargetMode"] if rel.get("TargetMode") else ""
        rels = rels.replace("</Relationships>", '<Relationship Id="%s" Type="%s" Target="%s"%s/></Relationships>' % (
            rel["Id"], rel.get("Type", IMAGE_REL), rel["Target"], mode))
    types = entries["[Content_Types].xml"].decode("utf-8")
    for rel_id, chunk in spec.get("chunks", {}).items():
        name = "word/" + chunk["target"]
        entries[name] = build(chunk["docx"]) if "docx" in chunk else chunk["text"].encode(chunk.get("encoding", "utf-8"))
        order.append(name)
        rels = rels.replace("</Relationships>", '<Relationship Id="%s" Type="%s" Target="%s"/></Relationships>' % (
            rel_id, AFCHUNK_REL, chunk["target"]))
        types = types.replace("</Types>", '<Override PartName="/%s" ContentType="%s"/></Types>' % (name, chunk["type"]))
    entries["[Content_Types].xml"] = types.encode("utf-8")
    entries["word/_rels/document.xml.rels"] = rels.encode("utf-8")
    for name, text in spec.get("parts", {}).items():
        if name not in entries:
            order.append(name)
        entries[name] = text.encode("utf-8")
    for name, rgb in spec.get("media", {}).items():
        if name not in entries:
            order.append(name)
        entries[name] = GIF if rgb == "gif" else png(rgb=tuple(rgb))
    for name, fraction in spec.get("cut_parts", {}).items():
        entries[name] = entries[name][:int(len(entries[name]) * fraction)]
    for name in spec.get("drop_parts", []):
        entries.pop(name, None)
        if name in order:
            order.remove(name)
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for name in order:
            z.writestr(name, entries[name])
    return out.getvalue()


if __name__ == "__main__":
    with open(sys.argv[1], encoding="utf-8") as f:
        specs = json.load(f)
    for name, spec in specs.items():
        with open(sys.argv[2] + "/" + name, "wb") as f:
            f.write(build(spec))
