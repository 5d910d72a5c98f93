(function(){return function(){};})();
