// Writes tokenizer_cases.json: the ids that the reference tokenizer library
// gives for each text below, with the viewer's own settings (truncation at
// 256 tokens, longest first, from the right). See README.md for how to run it.
'use strict';
const path = require('node:path');
const { Tokenizer } = require('tokenizers');

const long = Array.from({ length: 40 }, (_, i) =>
  `Paragraph ${i + 1}: the quarterly review of invoices, budgets and design meetings continues.`).join(' ');

const texts = [
  // Window titles
  'hello world',
  'Hello, World!',
  'Quarterly budget — invoice #1042 (draft).xlsx - LibreOffice Calc',
  'Inbox (3) - maria.lopez@example.com - Mail',
  'main.cpp — qv-observer — Visual Studio Code',
  'Zoom Meeting | Weekly sync with Acme GmbH',
  'Slack | #design-review | Acme Corp',
  '2024-03-15 14:30:00 UTC · release v1.2.3-rc.4',
  // Addresses
  'https://github.com/acme-corp/observer/pull/125/files?diff=split#r998877',
  'http://127.0.0.1:8765/api/observer/context',
  'docs.google.com/spreadsheets/d/1AbC_dEf-GhI/edit#gid=0',
  // Accents and case mappings
  'Café déjà vu – naïve façade, Ångström, Œuvre, São Paulo',
  'Straße in München, İstanbul, ΟΔΥΣΣΕΥΣ, Ĳssel',
  // Other scripts
  'Москва — Привет, мир! Ελληνικά',
  'مرحبا بالعالم',
  'नमस्ते दुनिया',
  '中文标题：会议记录 2024年3月',
  '日本語のテキスト、カタカナとひらがな',
  '한국어 회의록',
  'ＡＢＣ１２３ full width',
  // Emoji, joiners, variation selectors, flags
  'Deploy 🚀 done ✅ 👍🏽 👨‍👩‍👧 ❤️ 🇩🇪',
  // White space and control characters
  'Tabs\tand\nnew lines\r\nand\u00a0nbsp\u2003em space\u200bzero width\u0007bell\ufffdreplacement',
  // Punctuation and symbols
  'x = arr[i] + f(y) * 2; // TODO: fix <bug> & {braces} $5 ~50% ^_^ `code` | pipe',
  // Special tokens in the text itself
  '[CLS] already there [SEP] and [MASK] but not [mask]',
  // Nothing to say
  '',
  '   ',
  // A word too long for the vocabulary's limit, and one it splits
  'a'.repeat(120) + ' antidisestablishmentarianism',
  // Past 256 tokens: the beginning is kept
  long,
];

const tok = Tokenizer.fromFile(path.join(__dirname, 'tokenizer.json'));
tok.disablePadding();
tok.setTruncation(256, { strategy: 'LongestFirst', direction: 'right', stride: 0 });

(async () => {
  const lines = [];
  for (const text of texts) {
    const e = await tok.encode(text);
    lines.push('  ' + JSON.stringify({ text, ids: e.getIds(), tokens: e.getTokens() }));
  }
  process.stdout.write('[\n' + lines.join(',\n') + '\n]\n');
})();
