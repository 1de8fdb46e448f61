#!/usr/bin/python3
"""Renders the XHTML document read from standard input as PDF on standard output.

Run by tabulon-service. Nothing outside the document is loaded: data: URLs are decoded here and
every other URL (file:, http:, https:, media: …) is refused, so a document that names them renders
without them. The service has already replaced the spreadsheet's own pictures with data: URLs.
"""

import base64
import sys
import urllib.parse

import weasyprint


def fetch_data_url_only(url, timeout=10, ssl_context=None):
    if url[:5].lower() != 'data:':
        raise ValueError('only data: URLs are loaded')
    header, comma, payload = url[5:].partition(',')
    if not comma:
        raise ValueError('malformed data: URL')
    parameters = header.split(';')
    is_base64 = parameters[-1].strip().lower() == 'base64'
    if is_base64:
        parameters.pop()
    mime_type = parameters[0].strip() or 'text/plain'
    encoding = None
    for parameter in parameters[1:]:
        key, _, value = parameter.partition('=')
        if key.strip().lower() == 'charset':
            encoding = value.strip()
    data = urllib.parse.unquote_to_bytes(payload)
    if is_base64:
        data = base64.b64decode(data)
    return {'string': data, 'mime_type': mime_type, 'encoding': encoding}


def main():
    document = sys.stdin.buffer.read().decode('utf-8')
    pdf = weasyprint.HTML(string=document, base_url=None,
                          url_fetcher=fetch_data_url_only).write_pdf()
    sys.stdout.buffer.write(pdf)
    sys.stdout.buffer.flush()


if __name__ == '__main__':
    main()
