// The page's and its tests' linter: eslint's recommended rules, which find
// bugs rather than judge style, with the globals each side really has, and
// a few more rules of the same kind.
//
//   tests/web/node_modules/.bin/eslint --config tests/web/eslint.config.mjs web tests/web bench
//
// runs it from the checkout's top, where the patterns below start.

import js from '@eslint/js';
import globals from 'globals';

export default [
    js.configs.recommended,
    {
        linterOptions: { reportUnusedDisableDirectives: 'error' },
        rules: {
            // == coerces, and would hide a number compared with a string.
            eqeqeq: 'error',
            'no-self-compare': 'error',
            'no-template-curly-in-string': 'error',
            'no-unreachable-loop': 'error',
            'no-constant-binary-expression': 'error',
        },
    },
    {
        // The page runs in a browser, as one module.
        files: ['web/**/*.js'],
        languageOptions: { sourceType: 'module', globals: globals.browser },
    },
    {
        // The tests and benchmarks run in Node, and the functions they hand
        // to a browser run in the page.
        files: ['tests/web/**/*.{js,mjs}', 'bench/**/*.mjs'],
        languageOptions: { sourceType: 'module', globals: { ...globals.node, ...globals.browser } },
    },
];
