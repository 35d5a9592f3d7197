// The JavaScript host as one object, for Node (the page loads the files as
// classic scripts, each adding its names to RasHost).
'use strict';
module.exports = Object.assign({}, ...['trace', 'filter', 'decode', 'run']
  .map((name) => require('./' + name + '.js')));
